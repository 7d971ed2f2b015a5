// Shared helpers of the resource tree tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crdt/document.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"
#include "settings/settings_action.h"

namespace resources_test {

using settings::Prefs;
using settings::Section;
using vyrn_actions::ActionArgs;
using vyrn_actions::EncodedAction;
using vyrn_actions::Json;
using vyrn_actions::Resource;

inline std::vector<std::string> action_ids(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& a : r.actions()) out.push_back(a.id);
    return out;
}

inline std::vector<std::string> child_ids(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& c : r.children()) out.push_back(c.id());
    return out;
}

// A missing id is recorded as a failure without ending the test, and an empty spec that lives for
// the whole program is returned in place of a null. A spec that was found is a reference into the
// resource, so the resource must outlive its use.
inline const vyrn_actions::ActionSpec& action(const Resource& r, std::string_view id) {
    const auto* a = r.action(id);
    if (!a) ADD_FAILURE() << "no action " << id << " in " << r.id();
    static const vyrn_actions::ActionSpec none;
    return a ? *a : none;
}

// The program's own call: the encoder runs on the arguments as they stand.
inline EncodedAction own_call(const vyrn_actions::ActionSpec& spec, Json args = Json::object()) {
    // Needs a spec whose encoder is set. The parameters are not consulted, so a level of 1.7
    // reaches the encoder's own clamping.
    return (*spec.encoder)(ActionArgs(std::move(args)));
}

// An outside call: the arguments are checked against the parameters first.
inline std::expected<EncodedAction, vyrn_actions::ActionError> outside_call(
    const vyrn_actions::ActionSpec& spec, Json args = Json::object()) {
    return spec.encode(ActionArgs(std::move(args)));
}

inline EncodedAction set_text(std::string key, std::string value) {
    // Uses the program's own payload function, so tests compare key and value without fixing the
    // text format.
    return settings::settings_action_payload(settings::SettingsAction{
        settings::SetSetting{std::move(key), settings::SettingValue{std::move(value)}}});
}

inline EncodedAction set_bool(std::string key, bool value) {
    return settings::settings_action_payload(settings::SettingsAction{
        settings::SetSetting{std::move(key), settings::SettingValue{value}}});
}

inline const Prefs& default_prefs() {
    // Static, so that the references handed out as default arguments stay valid.
    static const Prefs p = Prefs::defaults();
    return p;
}

inline settings::resources::SectionInputs inputs(Section s, const crdt::Document* doc = nullptr,
                                                 const Prefs& prefs = default_prefs()) {
    // The document is held as a pointer and must outlive the inputs.
    return settings::resources::SectionInputs{.section = s, .document = doc, .prefs = prefs};
}

}  // namespace resources_test
