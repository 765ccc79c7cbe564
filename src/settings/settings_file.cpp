#include "settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <QFile>

namespace vorlane {

namespace {

SettingsWriteCall writeCall = &::pwrite;
SettingsReadCall readCall = &::pread;

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString Failure(const char* what, int error) {
  return QStringLiteral("%1: %2").arg(QLatin1String(what), SystemError(error));
}

// Closes a descriptor on every way out unless it was closed on purpose.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // close() reports errors of a delayed write (NFS, for one).
  int Close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A FIFO or a device must not be opened at all: opening may block, or do
// something (rewind a tape). Regular files are opened without blocking and
// checked again, in case the path changed in between.
int OpenRegular(const QByteArray& path, int flags, struct stat* info) {
  if (::stat(path.constData(), info) != 0) return -1;
  if (!S_ISREG(info->st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(path.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<QByteArray> ReadAll(int fd) {
  QByteArray bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = readCall(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

// Writes every byte or says why not. A short write goes on with the rest;
// a write that makes no progress is a failure.
SaveError WriteAll(int fd, QByteArrayView bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = writeCall(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done),
                                    static_cast<off_t>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Failure("writing failed", errno);
    if (wrote == 0) return QStringLiteral("writing stopped short of the end");
    done += wrote;
  }
  return std::nullopt;
}

QByteArray DirectoryOf(const QByteArray& path) {
  const qsizetype slash = path.lastIndexOf('/');
  if (slash < 0) return ".";
  if (slash == 0) return "/";
  return path.first(slash);
}

// The mode a saved file keeps: the old one without group and other access.
mode_t OwnerOnly(mode_t mode) { return mode & 07777 & ~mode_t{077}; }

// Without a writable directory (or where a new file could not be the old
// one), the file itself is rewritten. Room is reserved before the first
// byte changes, so a full disk leaves the old contents alone; a write that
// fails anyway puts the old contents back from memory. A crash in the middle
// can still leave a mix: there is no second copy on disk.
SaveError WriteInPlace(const QByteArray& target, const QByteArray& bytes) {
  struct stat info {};
  int fd = OpenRegular(target, O_RDWR, &info);
  const bool canRestore = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = OpenRegular(target, O_WRONLY, &info);  // write permission only
  if (fd < 0) return Failure("cannot open it for writing", errno);
  Descriptor file(fd);
  std::optional<QByteArray> old;
  if (canRestore) old = ReadAll(file.get());
  const off_t oldSize = info.st_size;
  const auto newSize = static_cast<off_t>(bytes.size());

  if (newSize > oldSize) {
    const int error = ::posix_fallocate(file.get(), oldSize, newSize - oldSize);
    if (error != 0) {
      // Best effort: the file keeps its old contents either way.
      if (::ftruncate(file.get(), oldSize) != 0) {
      }
      return Failure("there is no room for the new contents", error);
    }
  }
  if (SaveError error = WriteAll(file.get(), bytes)) {
    const bool restored = old && !WriteAll(file.get(), *old) && ::ftruncate(file.get(), oldSize) == 0 &&
                          ::fsync(file.get()) == 0;
    if (!restored) *error += QStringLiteral("; the old contents could not be put back");
    return error;
  }
  if (::ftruncate(file.get(), newSize) != 0) return Failure("cannot set the file's length", errno);
  // As for a replacement: no group or other access to the password. Not
  // a reason to fail a save that has reached the disk.
  if ((info.st_mode & 077) != 0) static_cast<void>(::fchmod(file.get(), OwnerOnly(info.st_mode)));
  if (::fsync(file.get()) != 0) return Failure("syncing to disk failed", errno);
  if (file.Close() != 0) return Failure("closing the file failed", errno);
  return std::nullopt;
}

enum class Outcome { Saved, Failed, InPlace };

// The usual way: a new file beside the old one, synced, given the old
// file's mode and owner, then renamed over it. InPlace when the directory
// takes no new file or the new file cannot carry the old owner.
Outcome WriteReplacement(const QByteArray& target, const struct stat* old, const QByteArray& bytes,
                         SaveError& error) {
  const QByteArray directory = DirectoryOf(target);
  const QByteArray name = target.mid(target.lastIndexOf('/') + 1);
  QByteArray temporary = directory + "/." + name + ".XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file.valid()) {
    if (old) return Outcome::InPlace;
    error = Failure("cannot create it", errno);
    return Outcome::Failed;
  }
  struct Remover {
    const QByteArray& path;
    bool armed = true;
    ~Remover() {
      if (armed) ::unlink(path.constData());
    }
  } remover{temporary};

  if (old) {
    struct stat mine {};
    if (::fstat(file.get(), &mine) != 0) return Outcome::InPlace;
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        ::fchown(file.get(), old->st_uid, old->st_gid) != 0) {
      return Outcome::InPlace;
    }
    // After the owner: chown may clear the set-id bits. The file holds a
    // password, so group and others never get access, whatever the old mode.
    if (::fchmod(file.get(), OwnerOnly(old->st_mode)) != 0) return Outcome::InPlace;
  }
  // A new file stays as mkostemp made it: owner-only.

  if ((error = WriteAll(file.get(), bytes))) return Outcome::Failed;
  if (::fsync(file.get()) != 0) {
    error = Failure("syncing to disk failed", errno);
    return Outcome::Failed;
  }
  if (file.Close() != 0) {
    error = Failure("closing the file failed", errno);
    return Outcome::Failed;
  }
  if (::rename(temporary.constData(), target.constData()) != 0) {
    error = Failure("cannot replace the old file", errno);
    return Outcome::Failed;
  }
  remover.armed = false;
  // The rename itself reaches the disk only with its directory.
  Descriptor dir(::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid() || ::fsync(dir.get()) != 0) {
    error = Failure("syncing its directory to disk failed", errno);
    return Outcome::Failed;
  }
  return Outcome::Saved;
}

}  // namespace

SettingsWriteCall SetSettingsWriteCallForTesting(SettingsWriteCall call) {
  const SettingsWriteCall previous = writeCall;
  writeCall = call ? call : &::pwrite;
  return previous;
}

SettingsReadCall SetSettingsReadCallForTesting(SettingsReadCall call) {
  const SettingsReadCall previous = readCall;
  readCall = call ? call : &::pread;
  return previous;
}

LoadedIni LoadIniFile(const QString& fileName) {
  const QByteArray path = QFile::encodeName(fileName);
  LoadedIni loaded;
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) {
    if (errno == ENOENT) {
      loaded.missing = true;
    } else {
      loaded.unreadable = SystemError(errno);
    }
    return loaded;
  }
  if (S_ISDIR(info.st_mode)) {
    loaded.unreadable = QStringLiteral("it is a directory");
    return loaded;
  }
  if (!S_ISREG(info.st_mode)) {
    loaded.unreadable = QStringLiteral("it is not a regular file");
    return loaded;
  }
  loaded.regularFile = true;
  Descriptor file(OpenRegular(path, O_RDONLY, &info));
  if (!file.valid()) {
    // Gone in between: as if it had never been there.
    if (errno == ENOENT) {
      loaded.missing = true;
    } else {
      loaded.unreadable = errno == EINVAL ? QStringLiteral("it is not a regular file") : SystemError(errno);
    }
    return loaded;
  }
  const std::optional<QByteArray> bytes = ReadAll(file.get());
  if (!bytes) {
    loaded.unreadable = SystemError(errno);
    return loaded;
  }
  loaded.text = IniText::FromBytes(*bytes);
  return loaded;
}

IniText LoadIniText(const QString& fileName) { return LoadIniFile(fileName).text; }

IniForSaving LoadIniForSaving(const QString& fileName) {
  LoadedIni loaded = LoadIniFile(fileName);
  if (loaded.unreadable && loaded.regularFile) {
    return {{}, QStringLiteral("it cannot be read (%1), and saving would lose what it holds").arg(*loaded.unreadable)};
  }
  return {std::move(loaded.text), std::nullopt};
}

QString ReadIni(const QString& fileName, QStringView section, QStringView key,
                const QString& defaultValue) {
  const std::optional<QString> stored = LoadIniText(fileName).Value(section, key);
  return (stored ? *stored : defaultValue).left(kIniValueMaxLength);
}

SaveError SaveIniText(const QString& fileName, const IniText& text) {
  const QByteArray path = QFile::encodeName(fileName);
  QByteArray target = path;
  struct stat info {};
  bool exists = true;
  if (::lstat(path.constData(), &info) != 0) {
    if (errno != ENOENT) return Failure("cannot look at it", errno);
    exists = false;
  } else if (S_ISLNK(info.st_mode)) {
    char linkText[PATH_MAX + 1];
    const ssize_t length = ::readlink(path.constData(), linkText, PATH_MAX);
    const QString shown = QFile::decodeName(QByteArray(linkText, length > 0 ? length : 0));
    if (::stat(path.constData(), &info) != 0) {
      if (errno == ENOENT) {
        return QStringLiteral("it is a symbolic link to %1, which does not exist").arg(shown);
      }
      return Failure("cannot follow its symbolic link", errno);
    }
    if (!S_ISREG(info.st_mode)) {
      return QStringLiteral("it is a symbolic link to %1, which is not a regular file").arg(shown);
    }
    // The link stays; its target is what gets replaced.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) return Failure("cannot follow its symbolic link", errno);
    target = resolved;
    std::free(resolved);
  } else if (!S_ISREG(info.st_mode)) {
    return QStringLiteral("it is not a regular file");
  }

  const QByteArray bytes = text.ToBytes();
  // Another name for the same file would keep the old contents after a
  // rename: write such a file in place.
  if (exists && info.st_nlink > 1) return WriteInPlace(target, bytes);
  SaveError error;
  switch (WriteReplacement(target, exists ? &info : nullptr, bytes, error)) {
    case Outcome::Saved: return std::nullopt;
    case Outcome::Failed: return error;
    case Outcome::InPlace: return WriteInPlace(target, bytes);
  }
  return error;
}

SaveError WriteIni(const QString& fileName, QStringView section, QStringView key,
                   const QString& value) {
  IniForSaving loaded = LoadIniForSaving(fileName);
  if (loaded.refusal) return loaded.refusal;
  IniText& text = loaded.text;
  if (!text.SetValue(section, key, value)) {
    return QStringLiteral("the value of %1/%2 holds a character the file cannot store")
        .arg(section.toString(), key.toString());
  }
  return SaveIniText(fileName, text);
}

}  // namespace vorlane
