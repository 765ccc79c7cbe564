// Files the Qt tests set up: a file written whole, and a disk that fills.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <QByteArray>
#include <QFile>
#include <QString>

namespace vorlane::testing {

// `bytes` as the whole of the file at `path`; false unless all were written.
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A 64 KiB tmpfs mounted over `dir` while it lives. Only root may mount:
// elsewhere error() says why, and the test skips.
class SmallDisk {
 public:
  explicit SmallDisk(const QString& dir) : point_(QFile::encodeName(dir)) {
    if (::mount("tmpfs", point_.constData(), "tmpfs", 0, "size=64k") != 0) {
      error_ = QStringLiteral("cannot mount a small tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
  }
  ~SmallDisk() {
    if (error_.isEmpty()) ::umount2(point_.constData(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const QString& error() const { return error_; }

 private:
  QByteArray point_;
  QString error_;
};

}  // namespace vorlane::testing
