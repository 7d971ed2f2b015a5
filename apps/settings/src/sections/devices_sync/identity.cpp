// The identity root, this device's key and the active signing identity.
#include "sections/devices_sync/identity.h"

#include <system_error>

namespace settings::sections::devices_sync {

RecordError RecordError::from(const safewrite::IoError& error) {
    if (error.code == std::errc::no_such_file_or_directory) return not_found(error.message);
    return other(error.message);
}

RecordResult<std::filesystem::path> identity_root() {
    auto root = vyrn_user_identity::identity_root();
    // Whatever made the lookup fail, the kind is NotFound and only the library's message is kept.
    if (!root) return std::unexpected(RecordError::not_found(root.error().message));
    return std::move(*root);
}

RecordResult<PublicKey> read_device_public_key() {
    auto root = identity_root();
    if (!root) return std::unexpected(root.error());
    // The root is moved from here and must not be read below this line.
    const auto paths = identity_key_paths(std::move(*root));
    auto pair = vyrn_user_identity::read_device_key(paths.device_key_pair);
    // A key file that is missing also ends as Other, so NotFound from this function means that no
    // root was found.
    if (!pair) return std::unexpected(RecordError::other(pair.error().display()));
    return pair->public_key();  // the pair wipes its seed when it goes
}

RecordResult<ActiveIdentity> active_identity() {
    auto dir = signkeys::identity_dir_from_env();
    // A missing directory becomes NotFound here, the same kind as having no active identity; only
    // the message differs.
    if (!dir) return std::unexpected(RecordError::from(dir.error()));
    auto list = signkeys::list_identities(*dir);
    if (!list) return std::unexpected(RecordError::from(list.error()));
    // Non-const, so the match can be moved out; returning at once means the moved-from entry is
    // not visited again.
    for (auto& summary : *list)
        if (summary.active) return ActiveIdentity{std::move(*dir), std::move(summary)};
    return std::unexpected(RecordError::not_found("no active identity"));
}

}  // namespace settings::sections::devices_sync
