#pragma once
// For tests: a temporary folder holding a device file, pointed to by $VYRN_DEVICE_STATE for
// the life of the fixture.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace device::testing {

class TempDevice {
  public:
    TempDevice() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "vyrn-device-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        file_ = dir_ / "device.json";
        ::setenv("VYRN_DEVICE_STATE", file_.c_str(), 1);
        ::setenv("VYRN_DEVICE_FAST", "1", 1);
    }
    ~TempDevice() {
        ::unsetenv("VYRN_DEVICE_STATE");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path dir_;
    std::filesystem::path file_;
};

}  // namespace device::testing
