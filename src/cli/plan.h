// vorlanectl --plan: several devices, each on its own connection with its
// own session, up to `jobs` at once.
#pragma once

#include <QTextStream>
#include <vector>

#include "command_line.h"

namespace vorlane::cli {

// Runs every device (one failing does not stop the others), writes their
// lines as they come (whole lines, never interleaved) and a summary last;
// kExitOk when every device succeeded, else kExitPlanFailed.
int RunPlan(const std::vector<PlanDevice>& devices, int jobs, QTextStream& out);

}  // namespace vorlane::cli
