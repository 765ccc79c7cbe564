// How long a Qt test waits for what takes milliseconds on loopback. The
// budgets are generous while every test passes (a sanitized build on a busy
// machine). Once a test of this program has failed, every later wait is cut
// to a few seconds: a broken build then fails in seconds instead of waiting
// out each budget in turn, and what it reports first is still the first
// failure.
#pragma once

#include <QTest>

#include <algorithm>

namespace vorlane::testing {

inline constexpr int kWaitAfterFailureMs = 2000;

inline bool& FailedBefore() {
  static bool failed = false;
  return failed;
}

// From each test class's cleanup(), which runs after every test function.
inline void NoteResult() {
  if (QTest::currentTestFailed()) FailedBefore() = true;
}

inline int WaitMs(int budgetMs) {
  NoteResult();
  return FailedBefore() ? std::min(budgetMs, kWaitAfterFailureMs) : budgetMs;
}

}  // namespace vorlane::testing

// QTRY_VERIFY2_WITH_TIMEOUT and QTRY_COMPARE_WITH_TIMEOUT with a WaitMs()
// budget, and without Qt's tail: on a time-out Qt's own macros wait twice
// as long again to say whether a longer wait would have done. These fail
// at the end of the budget.
#define VORLANE_WAIT_VERIFY(expr, budgetMs) \
  QVERIFY(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, ::vorlane::testing::WaitMs(budgetMs)))
#define VORLANE_WAIT_VERIFY2(expr, message, budgetMs) \
  QVERIFY2(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, ::vorlane::testing::WaitMs(budgetMs)), message)
#define VORLANE_WAIT_COMPARE(actual, expected, budgetMs)                                               \
  do {                                                                                                 \
    static_cast<void>(QTest::qWaitFor([&] { return (actual) == (expected); }, ::vorlane::testing::WaitMs(budgetMs))); \
    QCOMPARE(actual, expected);                                                                        \
  } while (false)
