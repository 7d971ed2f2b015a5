// bench-deps: records
// The record codec on its own: an action payload read from text (the common case
// for invoked operations) and a section written back.
#include <benchmark/benchmark.h>
#include <records/records.h>

namespace {

struct SetSetting {
    std::string key;
    std::variant<bool, std::int64_t, double, std::string> value;
};
struct Reset {};
using Action = std::variant<SetSetting, Reset>;

}  // namespace

// Specialises the library's template because the alternatives are bool, a library integer, double
// and std::string: argument-dependent lookup would not find a describe function in this file's
// unnamed namespace. It has to sit outside that namespace and before the field("value", ...) call
// below that needs it.
template <>
struct records::Describe<std::variant<bool, std::int64_t, double, std::string>> {
    using V = std::variant<bool, std::int64_t, double, std::string>;
    static const records::Tagged<V>& get() {
        static const records::Tagged<V> t{
            "SettingValue", records::newtype<bool>("Bool"), records::newtype<std::int64_t>("Int"),
            records::newtype<double>("Float"), records::newtype<std::string>("Text")};
        return t;
    }
};

namespace {

const records::Tagged<Action>& describe(records::tag<Action>) {
    // Built on the first call and returned by reference afterwards, so the timed loop pays for
    // building the table at most once.
    static const records::Tagged<Action> t{
        "SettingsAction",
        records::struct_variant<SetSetting>(
            "SetSetting", records::lenient,
            {records::field("key", &SetSetting::key), records::field("value", &SetSetting::value)}),
        records::unit<Reset>("Reset")};
    return t;
}

// These initial values repeat the defaults_to values in the table below, so change both together.
// auto_suspend and blank have no defaults_to there. Some written names differ from the members:
// saver is written as saver_suspend_minutes.
struct Power {
    bool auto_suspend = true;
    std::uint32_t suspend_minutes = 15, saver = 10, balanced = 15, performance = 30, blank = 10,
                  lock = 5;
    std::string lid = "suspend";
};
const records::Record<Power>& describe(records::tag<Power>) {
    static const records::Record<Power> r{
        "PowerPrefs",
        records::lenient,
        {
            records::field("auto_suspend", &Power::auto_suspend),
            records::field("suspend_minutes", &Power::suspend_minutes).defaults_to(15),
            records::field("saver_suspend_minutes", &Power::saver).defaults_to(10),
            records::field("balanced_suspend_minutes", &Power::balanced).defaults_to(15),
            records::field("performance_suspend_minutes", &Power::performance).defaults_to(30),
            records::field("blank_minutes", &Power::blank),
            records::field("lock_minutes", &Power::lock).defaults_to(5),
            records::field("lid_close_action", &Power::lid).defaults_to("suspend"),
        }};
    return r;
}

void BM_DecodeActionFromText(benchmark::State& state) {
    // Two tags are resolved in one payload: the outer SetSetting picks the struct, and the inner
    // Text picks the string alternative, giving value "Dark".
    const std::string text = R"({"SetSetting":{"key":"appearance.theme","value":{"Text":"Dark"}}})";
    for (auto _ : state) benchmark::DoNotOptimize(records::decode<Action>(text));
}
BENCHMARK(BM_DecodeActionFromText);

void BM_EncodeSection(benchmark::State& state) {
    // Stays at its initial values, so each pass encodes the same section.
    Power p;
    for (auto _ : state) benchmark::DoNotOptimize(records::encode_text(p));
}
BENCHMARK(BM_EncodeSection);

}  // namespace

BENCHMARK_MAIN();
