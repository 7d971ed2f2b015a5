/*
 * Replaces a file by writing the new bytes to a temporary neighbour and renaming it over the
 * target. The order is what protects the content: mode, data, fsync and close come before the
 * rename, and the folder is flushed after it. Each failure up to and including the rename removes
 * the temporary file and returns a message, leaving the target as it was.
 */
#include "atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace device {

namespace {
// The error number is a parameter instead of being read from errno here, because callers clean up
// first and that cleanup can overwrite errno. It also lets the std::error_code value from
// create_directories use the same wording.
std::string io_error(std::string_view what, const std::filesystem::path& p, int err) {
  return fmt::format("device state: could not {} {}: {}", what, p.string(), std::strerror(err));
}
}  // namespace

std::expected<void, std::string> detail_write_atomic(const std::filesystem::path& path,
                                                     std::string_view bytes, mode_t mode) {
  namespace fs = std::filesystem;
  fs::path dir = path.parent_path();
  // A bare file name such as device.json has an empty parent path, which create_directories and
  // open could not use; "." names the same folder.
  if (dir.empty()) dir = ".";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error("create the folder", dir, ec.value()));

  // The temporary file sits beside the target because rename cannot cross file systems. For
  // device.json the name starts with .device.json.tmp. and mkstemp overwrites the six X characters
  // in place, so tmpl holds the real name afterwards and must be a writable string.
  std::string tmpl = (dir / ("." + path.filename().string() + ".tmp.XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(io_error("create a temporary file in", dir, errno));
  // For failures while fd is still open. It saves errno before close and unlink, either of which
  // may change it, and must therefore be called directly after the failing call.
  auto fail = [&](std::string_view what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(io_error(what, tmpl, err));
  };
  // mkstemp creates the file for its owner only. fchmod sets exactly the requested mode,
  // unaffected by the umask, and does so before any content is written or the file gets its final
  // name.
  if (::fchmod(fd, mode) != 0) return fail("set the mode of");
  size_t off = 0;
  // write may accept fewer bytes than asked, so the loop continues from off. If 10 bytes are to be
  // written and the first call takes 6, the next one asks for the remaining 4. Empty input skips
  // the loop and produces an empty file.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      // A signal arrived before anything was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename does; otherwise a crash could leave the final
  // name pointing at incomplete content.
  if (::fsync(fd) != 0) return fail("flush");
  // This does not go through fail, which would close fd a second time. Linux releases the
  // descriptor even when close reports an error, and another thread may already have been given
  // the same number.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(io_error("close", tmpl, err));
  }
  // rename swaps the name in one step, so a reader opening path finds either the whole old file or
  // the whole new one. A process that already has the old file open keeps reading the old content.
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(io_error("replace", path, err));
  }
  // Flushing the folder makes the rename itself durable. By now the new content is in place, so a
  // folder that cannot be opened or flushed does not turn the result into an error.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace device
