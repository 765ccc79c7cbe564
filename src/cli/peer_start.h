// The device's first bytes on a connection, kept to tell a peer that is not
// a GIOP device (a web server on the port, say) from one that is slow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/bytes.h"
#include "printable.h"

namespace vorlane::cli {

class PeerStart {
 public:
  // Enough to show an HTTP status line and a little more.
  static constexpr std::size_t kShown = 64;

  void Take(ByteView bytes) {
    total_ += bytes.size();
    const std::size_t take = std::min(bytes.size(), kShown - first_.size());
    first_.insert(first_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
  }
  bool Complete() const { return first_.size() >= kShown; }
  // Every GIOP message starts with these four bytes, the first one too.
  bool NotGiop() const {
    static constexpr std::string_view kMagic = "GIOP";
    for (std::size_t i = 0; i < first_.size() && i < kMagic.size(); ++i) {
      if (first_[i] != static_cast<std::uint8_t>(kMagic[i])) return true;
    }
    return false;
  }
  // In double quotes, escaped as all outside text is, "..." when more came.
  std::string Shown() const {
    std::string text = QuotedBytes(first_).toStdString();
    if (total_ > first_.size()) text += "...";
    return text;
  }

 private:
  ByteString first_;
  std::uint64_t total_ = 0;
};

}  // namespace vorlane::cli
