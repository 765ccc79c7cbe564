// vorlanectl decode: a capture file read and decoded as the inspector
// decodes it, without a window: one line per message, or one JSON object.
#pragma once

#include <QStringList>
#include <QTextStream>

namespace vorlane::cli {

// arguments: what follows the word "decode" on the command line. Returns
// the exit status; the messages go to `out`, errors to `err`.
int Decode(const QStringList& arguments, QTextStream& out, QTextStream& err);

}  // namespace vorlane::cli
