// The set-up the window-and-device tests share: a settings file in a fresh
// temporary directory, the window on it, and a scripted device listening on
// loopback; ended window first, whatever the test left behind.
#pragma once

#include <memory>

#include <QTemporaryDir>

#include "console_test_support.h"
#include "scripted_device.h"

struct DeviceWindow {
  std::unique_ptr<QTemporaryDir> dir;
  std::unique_ptr<WindowFixture> fixture;
  std::unique_ptr<scripted::ScriptedDevice> device;

  // False when the directory or the device's listening socket could not be made.
  bool Open() {
    dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid()) return false;
    fixture = std::make_unique<WindowFixture>(dir->filePath(QStringLiteral("Vorlane.INI")));
    device = std::make_unique<scripted::ScriptedDevice>();
    return device->listen();
  }
  void Close() {
    fixture.reset();
    device.reset();
    dir.reset();
  }
};
