#pragma once
// A stand-in model manager for the Agent Models tests: a small sh script put first on PATH as
// "vyrn-model-manager". It appends each argument list to argv.log, prints snapshot.json for
// "snapshot", and can be told to sleep (sleep-<verb> holds seconds), to fail a snapshot
// (snapshot-fail holds what it writes on standard error; it then exits 3) or to refuse a
// command (fail-<verb> exists). Snapshots are built from small JSON pieces.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "textutil/textutil.hpp"

namespace agent_models_test {

namespace fs = std::filesystem;

// A package with every member; `extra` is spliced in (e.g. `,"vision":true`).
inline std::string package_json(const std::string& id, const std::string& name,
                                const std::string& revision, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":")" + name +
           R"(","description":"A compact assistant model.","source":"https://models.example/)" +
           id + R"(","revision":")" + revision +
           R"(","license":"Apache-2.0","license_url":"https://models.example/license",)"
           R"("download_bytes":4294967296,"installed_bytes":1610612736)" +
           extra + "}";
}

inline std::string hardware_json(const std::string& fit = "good") {
    return R"({"fit":")" + fit +
           R"(","memory_gib":16,"accelerator":"Integrated GPU","free_storage_gib":120,)"
           R"("reason":"Balanced for everyday tool use."})";
}

inline std::string model_json(const std::string& id, const std::string& name,
                              const std::string& phase, const std::string& revision = "r1") {
    return R"({"package":)" + package_json(id, name, revision) + R"(,"phase":)" + phase + "}";
}

inline std::string downloading(unsigned long long done, unsigned long long total) {
    return R"({"state":"downloading","downloaded_bytes":)" + std::to_string(done) +
           R"(,"total_bytes":)" + std::to_string(total) + "}";
}
inline std::string ready(bool running, const std::string& endpoint = "") {
    std::string j = std::string(R"({"state":"ready","running":)") + (running ? "true" : "false");
    if (!endpoint.empty())
        j += R"(,"endpoint":{"url":")" + endpoint + R"(","model_id":"org/qwen-7b"})";
    return j + "}";
}
inline std::string failed_phase(const std::string& message) {
    return R"({"state":"error","message":")" + message + R"("})";
}

// A whole snapshot: the recommendation org/qwen-7b at r1, the models given, and optionally an
// accelerator state.
inline std::string snapshot_json(const std::vector<std::string>& models = {},
                                 const std::string& accelerator = "",
                                 const std::string& fit = "good") {
    std::string j = R"({"hardware":)" + hardware_json(fit) + R"(,"recommendation":)" +
                    package_json("org/qwen-7b", "Qwen 7B", "r1") + R"(,"models":[)";
    for (std::size_t i = 0; i < models.size(); ++i) j += (i ? "," : "") + models[i];
    j += "]";
    if (!accelerator.empty())
        j += R"(,"accelerator_setup":{"boot_pack_id":"pack-7","status":{"state":")" + accelerator +
             R"("}})";
    return j + "}";
}

class FakeModelManager {
  public:
    // Writes the script into `bin` (which the caller puts first on PATH) and keeps its files
    // in `dir`.
    FakeModelManager(const fs::path& bin, const fs::path& dir) : dir_(dir) {
        fs::create_directories(bin);
        fs::create_directories(dir);
        const std::string d = dir.string();
        std::ofstream script(bin / "vyrn-model-manager");
        script
            << "#!/bin/sh\n"
            << "d='" << d << "'\n"
            << "printf '%s\\n' \"$*\" >> \"$d/argv.log\"\n"
            << "verb=\"$1\"\n"
            << "[ -f \"$d/sleep-$verb\" ] && sleep \"$(cat \"$d/sleep-$verb\")\"\n"
            << "if [ \"$verb\" = snapshot ]; then\n"
            << "  if [ -f \"$d/snapshot-fail\" ]; then cat \"$d/snapshot-fail\" >&2; exit 3; fi\n"
            << "  cat \"$d/snapshot.json\"\n"
            << "  exit 0\n"
            << "fi\n"
            << "[ -f \"$d/fail-$verb\" ] && exit 1\n"
            << "exit 0\n";
        script.close();
        ::chmod((bin / "vyrn-model-manager").c_str(), 0755);
        serve(snapshot_json());
    }

    void serve(const std::string& snapshot) const { write("snapshot.json", snapshot); }
    void fail_snapshot(const std::string& stderr_text) const {
        write("snapshot-fail", stderr_text);
    }
    void heal_snapshot() const { fs::remove(dir_ / "snapshot-fail"); }
    void refuse(const std::string& verb) const { write("fail-" + verb, ""); }
    void sleep_on(const std::string& verb, int seconds) const {
        write("sleep-" + verb, std::to_string(seconds));
    }
    void wake(const std::string& verb) const { fs::remove(dir_ / ("sleep-" + verb)); }

    // Every argument list received, one line each, in order.
    std::vector<std::string> calls() const {
        std::ifstream in(dir_ / "argv.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The calls other than snapshots.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (auto& c : calls())
            if (!c.starts_with("snapshot")) out.push_back(c);
        return out;
    }

  private:
    void write(const std::string& name, const std::string& text) const {
        const fs::path tmp = dir_ / (name + ".tmp");
        std::ofstream(tmp) << text;
        fs::rename(tmp, dir_ / name);
    }
    fs::path dir_;
};

}  // namespace agent_models_test
