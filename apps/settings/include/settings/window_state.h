#pragma once
// The store the toolkit keeps the window's own state in between runs (whether it was
// maximised): one JSON object of texts per application, at
// $XDG_STATE_HOME/vyrn/ui/<app id>.json, written atomically with mode 0600.

#include <memory>
#include <optional>
#include <string>

#include "vyrn_ui/launch.h"

namespace settings::persist {

class FileStore : public vyrn_ui::persist::Store {
  public:
    explicit FileStore(std::string path);
    // Nothing when the file is missing, unreadable, not a JSON object, or has no text there.
    std::optional<std::string> get(const std::string& key) const override;
    // Keeps the other keys; a file that does not hold a JSON object is replaced.
    bool set(const std::string& key, const std::string& value) override;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The launch record's persistence opener. Nothing without a state directory, or for an
// application id that is empty or would leave the directory.
std::unique_ptr<vyrn_ui::persist::Store> open(const std::string& app_id);

}  // namespace settings::persist
