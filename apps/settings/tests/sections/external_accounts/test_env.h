#pragma once
// A temporary accounts root for the external-account tests: HOME and the XDG directories point
// into it (and are put back afterwards), and helpers read and write the three places an
// account lives in (store, sync statuses, vault) and the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"
#include "sections/external_accounts/journal.h"

namespace accounts_env {

namespace fs = std::filesystem;

inline std::optional<std::string> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Everything an account change may touch, byte for byte (none for a missing file).
struct Snapshot {
    std::optional<std::string> store, statuses, vault, journal;
    bool operator==(const Snapshot&) const = default;
};

inline accounts::Credential credential(std::string password,
                                       std::optional<std::string> second = std::nullopt) {
    accounts::Credential c;
    c.password = accounts::SecretString(std::move(password));
    if (second) c.second = accounts::SecretString(std::move(*second));
    return c;
}

class AccountsRoot : public ::testing::Test {
  public:
    fs::path tmp;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_env;

    void SetUp() override {
        char tmpl[] = "/tmp/settings-accounts-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        acc_root = tmp / "acc";
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* v = std::getenv(name);
            saved_env.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("HOME", (tmp / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
    }
    void TearDown() override {
        for (auto& [name, value] : saved_env) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        fs::remove_all(tmp, ec);
        if (!shm.empty()) fs::remove_all(shm, ec);
    }

    // Moves the accounts root to tmpfs where there is one, for tests that make many changes:
    // there a change takes well under a millisecond instead of tens of fsynced ones. What a
    // killed process wrote survives it either way.
    fs::path shm;
    void on_tmpfs() {
        if (::access("/dev/shm", W_OK) != 0) return;
        char tmpl[] = "/dev/shm/settings-accounts-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        shm = tmpl;
        acc_root = shm / "acc";
    }

    // The override the tests pass (the default root is only used where a test says so); a
    // test may move it elsewhere, e.g. to tmpfs.
    fs::path acc_root;
    settings::sections::external_accounts::AccountsDir dir() const { return acc_root; }
    fs::path accounts_dir() const { return accounts::accounts_dir_in(acc_root); }
    fs::path store_file() const { return accounts_dir() / accounts::kStoreFile; }
    fs::path status_file() const { return accounts_dir() / accounts::kStatusFile; }
    fs::path vault_file() const { return accounts::vault_dir_in(acc_root) / accounts::kVaultFile; }
    fs::path journal_file() const {
        return accounts_dir() / settings::sections::external_accounts::kMutationJournalFile;
    }

    Snapshot snapshot() const {
        return {read_file(store_file()), read_file(status_file()), read_file(vault_file()),
                read_file(journal_file())};
    }

    static accounts::Account account(std::string id, std::string type = "email",
                                     std::string name = "Work") {
        accounts::Account a;
        a.id = std::move(id);
        a.type_id = std::move(type);
        a.display_name = std::move(name);
        a.config = {{"server_url", "https://dav.example.org"}};
        return a;
    }

    // Stores an account with a healthy status and, when given, a saved password.
    void seed(const accounts::Account& a, std::optional<std::string> password) {
        auto store = settings::sections::external_accounts::load_account_store(dir());
        ASSERT_TRUE(store.upsert(a));
        ASSERT_TRUE(settings::sections::external_accounts::save_account_store(dir(), store));
        auto statuses = settings::sections::external_accounts::load_sync_statuses(dir());
        accounts::AccountSyncStatus healthy;
        healthy.health = accounts::AccountSyncHealth::healthy;
        healthy.last_success_unix = 1700000000;
        ASSERT_TRUE(statuses.set(a.id, healthy));
        ASSERT_TRUE(settings::sections::external_accounts::save_sync_statuses(dir(), statuses));
        if (password) {
            auto vault = settings::sections::external_accounts::open_secret_vault(dir());
            ASSERT_TRUE(vault.put(a.id, credential(*password)));
            ASSERT_TRUE(vault.try_save());
        }
    }

    std::optional<std::string> saved_password(const std::string& id) const {
        auto vault = accounts::SecretVault::open_in(acc_root);
        if (vault.unreadable()) return "<unreadable>";
        auto c = vault.get(id);
        if (!c) return std::nullopt;
        return std::string(c->password.view());
    }

    // Moves a file out of the way and puts a directory (with an entry, so nothing removes it
    // as empty) in its place; answers where the file went.
    static fs::path replace_with_directory(const fs::path& p) {
        fs::path aside = p;
        aside += ".moved";
        std::error_code ec;
        fs::rename(p, aside, ec);
        fs::create_directories(p / "occupied");
        return aside;
    }
    static void put_back(const fs::path& p, const fs::path& aside) {
        fs::remove_all(p);
        if (fs::exists(aside)) fs::rename(aside, p);
    }
};

}  // namespace accounts_env
