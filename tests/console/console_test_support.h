// Shared by the widget tests: a window on a settings file in a temporary
// directory, with every error report recorded instead of shown.
#pragma once

#include <memory>

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPair>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "frmMain.h"

struct RecordedError {
  QString title;
  QString text;
};

class WindowFixture {
 public:
  explicit WindowFixture(const QString& settingsPath) { Open(settingsPath); }

  void Open(const QString& settingsPath) {
    errors.clear();
    window = std::make_unique<vorlane::frmMain>(settingsPath);
    window->setErrorReporter(
        [this](const QString& title, const QString& text) { errors.append({title, text}); });
  }

  template <typename Widget = QWidget>
  Widget* find(const QString& name) const {
    auto* widget = window->findChild<Widget*>(name);
    if (!widget) qFatal("no control named %s", qPrintable(name));
    return widget;
  }
  QString text(const QString& name) const {
    if (auto* label = window->findChild<QLabel*>(name)) return label->text();
    return find<QLineEdit>(name)->text();
  }

  // From now on, every text the receive pane takes goes into rxHistory,
  // skipping repeats and the empty text a replacement may pass through.
  void RecordRxPane() {
    auto* pane = find<QPlainTextEdit>(QStringLiteral("txtRxHex"));
    QObject::connect(pane, &QPlainTextEdit::textChanged, window.get(), [this, pane] {
      const QString text = pane->toPlainText();
      if (!text.isEmpty() && (rxHistory.isEmpty() || rxHistory.last() != text)) rxHistory.append(text);
    });
  }

  std::unique_ptr<vorlane::frmMain> window;
  QList<RecordedError> errors;
  QStringList rxHistory;
};
