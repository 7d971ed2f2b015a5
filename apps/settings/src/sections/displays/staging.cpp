// The outputs the Displays pane lists, the per-output controls, and the layout staged from
// them: the running configuration with the person's choices laid over it.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "sections/displays/choices.h"
#include "sections/displays/model.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget/control.h"

namespace settings::sections::displays {

using prefbase::hardware::DisplayConfig;
using prefbase::hardware::OutputConfig;
using prefbase::hardware::OutputMode;
namespace doc_write = vyrn_ui::widget::control_doc;

// Pixel size of the mode the output runs, with 1920 by 1080 used when no mode is known. lay_over
// needs a size from both outputs to place one beside the other, so there has to be an answer even
// then.
std::pair<std::int32_t, std::int32_t> DisplayOutput::size() const {
    if (!current_mode) return {1920, 1080};
    return {std::int32_t(current_mode->width), std::int32_t(current_mode->height)};
}

// An unset profile and an id that color_profiles lacks both read as the system default. lay_over
// finds the chosen profile by comparing label text, so both places must build it with
// colour_profile_label.
std::string DisplayOutput::profile_label(const std::optional<std::string>& profile) const {
    if (!profile) return std::string(kSystemDefaultProfile);
    auto it = color_profiles.find(*profile);
    if (it == color_profiles.end()) return std::string(kSystemDefaultProfile);
    return colour_profile_label(it->second, it->first);
}

// No snapshot gives an empty list. The order matters beyond display: write_output_controls passes
// an output's index to default_output_entry, and staging_candidate takes the first fitting output
// when it has to pick a primary.
std::vector<DisplayOutput> display_outputs(
    const std::optional<prefbase::hardware::DisplayHardwareSnapshot>& snapshot) {
    std::vector<DisplayOutput> out;
    if (!snapshot) return out;
    for (const auto& d : snapshot->outputs) {
        DisplayOutput o;
        o.name = output_display_name(d);
        o.connector = d.connector;
        o.label_base = d.name.empty() ? d.connector : d.name;
        o.modes = d.modes;
        o.color_profile_ids = d.color_profile_ids;
        o.hdr_note = d.hdr_note;
        o.vrr_note = d.vrr_note;
        o.current_mode = d.current_mode;
        o.color_profiles = d.color_profiles;
        o.built_in = d.built_in;
        o.supports_hdr = d.supports_hdr;
        o.supports_vrr = d.supports_vrr;
        o.display_reports_hdr = d.display_reports_hdr;
        o.display_reports_vrr = d.display_reports_vrr;
        o.transforms = d.transforms;
        o.scale_note = d.scale_note;
        out.push_back(std::move(o));
    }
    // Built-in outputs come first, then listed ones, then by name; the stable sort keeps the
    // snapshot's order for outputs that tie on all three.
    std::stable_sort(out.begin(), out.end(), [](const DisplayOutput& a, const DisplayOutput& b) {
        if (a.built_in != b.built_in) return a.built_in;
        if (a.listed != b.listed) return a.listed;
        return a.name < b.name;
    });
    return out;
}

// Entry shown for an output the configuration does not name: outputs sit in a row 1920 apart and
// only the first is primary. Index 2, for example, gives position (3840, 0) and not primary.
OutputConfig default_output_entry(std::size_t index) {
    OutputConfig e;
    e.primary = index == 0;
    e.position = {std::int32_t(1920 * index), 0};
    return e;
}

// Fills the controls from the configuration. lay_over later reads them back by comparing text, so
// each label written here must be one it can find again; changing the wording on one side alone
// would lose the choice.
void write_output_controls(crdt::Document& doc, const std::vector<DisplayOutput>& outputs,
                           const DisplayConfig& config) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const DisplayOutput& o = outputs[i];
        auto it = config.outputs.find(o.connector);
        const OutputConfig e = it == config.outputs.end() ? default_output_entry(i) : it->second;
        auto id = [&](std::string_view f) { return output_control_id(o.connector, f); };
        doc_write::write_bool(doc, id(field::kEnabled), e.enabled);
        doc_write::write_bool(doc, id(field::kPrimary), e.primary);
        doc_write::write_string(doc, id(field::kScale), display_scale_label(e.scale));
        // The stored coordinates are not turned back into a side. lay_over moves an output only
        // when this text equals a side label.
        doc_write::write_string(doc, id(field::kPosition), std::string(kAutomaticPosition));
        // A mirror target that is not among the outputs leaves the control on the extend choice.
        std::string mirror(kExtendWorkspace);
        if (e.mirror)
            for (const auto& other : outputs)
                if (other.connector == *e.mirror) mirror = mirror_label(other.name);
        doc_write::write_string(doc, id(field::kMirror), mirror);
        // A configured mode wins over the running one; with neither, the control is not written.
        if (auto mode = e.mode ? e.mode : o.current_mode)
            doc_write::write_string(doc, id(field::kMode), mode->label());
        doc_write::write_string(doc, id(field::kTransform), orientation_label(e.transform));
        doc_write::write_bool(doc, id(field::kHdr), e.hdr);
        doc_write::write_bool(doc, id(field::kVrr), e.vrr);
        doc_write::write_string(doc, id(field::kColorProfile), o.profile_label(e.color_profile));
    }
}

namespace {

// Staging treats an output still without an entry as enabled, not primary, at (0, 0).
OutputConfig staging_entry(const DisplayConfig& c, const std::string& connector) {
    auto it = c.outputs.find(connector);
    return it == c.outputs.end() ? OutputConfig{} : it->second;
}

// The person's values for one output laid over its entry.
void lay_over(OutputConfig& e, const DisplayOutput& o, const std::vector<DisplayOutput>& outputs,
              DisplayConfig& candidate, const crdt::Document& doc) {
    // `e` is the caller's copy and is not yet back in `candidate`. A control without a value in
    // the document leaves its field of `e` alone.
    auto id = [&](std::string_view f) { return output_control_id(o.connector, f); };
    // Switching an output off also drops its primary flag, and the check below then refuses a tick
    // still set on it.
    if (auto v = doc_bool(doc, crdt::ROOT, id(field::kEnabled)); v && *v != e.enabled) {
        e.enabled = *v;
        if (!e.enabled) e.primary = false;
    }
    // Only an enabled output can be primary.
    if (auto v = doc_bool(doc, crdt::ROOT, id(field::kPrimary));
        v && *v != e.primary && (e.enabled || !*v)) {
        if (*v)
            for (auto& [c, other] : candidate.outputs) other.primary = false;
        e.primary = *v;
    }
    // Text that is no scale label changes nothing, and a difference within rounding keeps the
    // stored number exactly.
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kScale)))
        if (auto s = display_scale_from_label(*t);
            s && std::fabs(*s - e.scale) > std::numeric_limits<double>::epsilon())
            e.scale = *s;
    // An output without a chosen mode shows the one it runs; choosing that one changes nothing.
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kMode));
        t && !(!e.mode && o.current_mode && o.current_mode->label() == *t))
        for (const auto& m : o.modes)
            if (m.label() == *t) {
                // The first mode with this label wins; a label that no mode has leaves the entry's
                // mode as it was.
                e.mode = m;
                break;
            }
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kTransform)))
        if (auto tr = orientation_from_label(*t)) e.transform = *tr;
    // Without support the control is ignored and the stored flag stays, for HDR here and VRR
    // below.
    if (o.supports_hdr)
        if (auto v = doc_bool(doc, crdt::ROOT, id(field::kHdr))) e.hdr = *v;
    if (o.supports_vrr)
        if (auto v = doc_bool(doc, crdt::ROOT, id(field::kVrr))) e.vrr = *v;
    // Unlike scale and mode, text that matches no profile still counts: it clears the profile,
    // which is how the system default label takes effect.
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kColorProfile))) {
        std::optional<std::string> profile;
        for (const auto& [pid, description] : o.color_profiles)
            if (colour_profile_label(description, pid) == *t) profile = pid;
        e.color_profile = profile;
    }
    // Text that names no output, such as the extend choice, ends mirroring.
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kMirror))) {
        std::optional<std::string> mirror;
        for (const auto& other : outputs)
            if (mirror_label(other.name) == *t) {
                mirror = other.connector;
                break;
            }
        e.mirror = mirror;
    }
    if (auto t = doc_text(doc, crdt::ROOT, id(field::kPosition))) {
        for (const auto& other : outputs) {
            if (other.connector == o.connector) continue;
            for (std::string_view side : kSides) {
                if (position_label(side, other.name) != *t) continue;
                // The neighbour's position comes from the candidate, so an output handled earlier
                // counts where it was just moved to. With the neighbour at (0, 0) and 2560 by
                // 1440, and this output 1920 by 1080, Left gives (-1920, 0), Right (2560, 0),
                // Above (0, -1080) and Below (0, 1440).
                const auto [ox, oy] = staging_entry(candidate, other.connector).position;
                const auto [w, h] = o.size();
                const auto [ow, oh] = other.size();
                if (side == "Left") e.position = {ox - w, oy};
                if (side == "Right") e.position = {ox + ow, oy};
                if (side == "Above") e.position = {ox, oy - h};
                if (side == "Below") e.position = {ox, oy + oh};
            }
        }
    }
}

// The largest size both outputs run: largest area, then width, then height.
std::optional<std::pair<std::uint32_t, std::uint32_t>> shared_size(const DisplayOutput& a,
                                                                   const DisplayOutput& b) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> best;
    // The area is widened to 64 bits so that the product of two 32-bit sides cannot wrap. 1600 by
    // 900 and 1200 by 1200 both cover 1440000 pixels, and the greater width puts the first ahead.
    auto key = [](std::pair<std::uint32_t, std::uint32_t> s) {
        return std::tuple(std::uint64_t(s.first) * s.second, s.first, s.second);
    };
    // Only width and height have to agree, not the refresh rate. Without a common size the result
    // stays empty.
    for (const auto& m : a.modes) {
        const bool both = std::any_of(b.modes.begin(), b.modes.end(), [&](const OutputMode& n) {
            return n.width == m.width && n.height == m.height;
        });
        if (both && (!best || key({m.width, m.height}) > key(*best))) best = {m.width, m.height};
    }
    return best;
}

}  // namespace

// Works in three steps that must keep this order: lay the controls over each entry, settle on one
// primary, then align the modes of mirrored outputs, which overrides modes laid over before. The
// document is written too, but only its primary ticks.
DisplayConfig staging_candidate(const DisplayConfig& current,
                                const std::vector<DisplayOutput>& outputs, crdt::Document& doc) {
    DisplayConfig candidate = current;
    for (const auto& o : outputs) {
        // The entry is stored before the next output is handled, so later outputs are placed
        // against its new position.
        OutputConfig e = staging_entry(candidate, o.connector);
        lay_over(e, o, outputs, candidate, doc);
        candidate.outputs[o.connector] = std::move(e);
    }

    // One primary: one newly ticked, else the first enabled primary, else the first enabled.
    const DisplayOutput* primary = nullptr;
    // lay_over alone depends on list order. Say B is newly ticked, A is the running primary with
    // its tick still set, and B comes first: B takes the flag, then A's tick takes it back.
    // Comparing with `current` finds B as the new choice.
    for (const auto& o : outputs) {
        auto v = doc_bool(doc, crdt::ROOT, output_control_id(o.connector, field::kPrimary));
        auto was = current.outputs.find(o.connector);
        if (v && *v && (was == current.outputs.end() || !was->second.primary) &&
            candidate.outputs[o.connector].enabled) {
            primary = &o;
            break;
        }
    }
    // Pass 0 accepts only an enabled output already flagged primary, pass 1 any enabled one. With
    // no output enabled, `primary` stays null and no tick is rewritten.
    for (int pass = 0; pass < 2 && !primary; ++pass)
        for (const auto& o : outputs) {
            const OutputConfig& e = candidate.outputs[o.connector];
            if (e.enabled && (pass == 1 || e.primary)) {
                primary = &o;
                break;
            }
        }
    // The ticks are written back so that the controls show the same single primary as the
    // candidate.
    if (primary) {
        for (const auto& o : outputs) {
            const bool is = &o == primary;
            candidate.outputs[o.connector].primary = is;
            doc_write::write_bool(doc, output_control_id(o.connector, field::kPrimary), is);
        }
    }

    // Mirrored outputs run the largest size both offer, each at its own best refresh rate.
    for (const auto& o : outputs) {
        const OutputConfig e = candidate.outputs[o.connector];
        if (!e.mirror) continue;
        auto other = std::find_if(outputs.begin(), outputs.end(),
                                  [&](const DisplayOutput& x) { return x.connector == *e.mirror; });
        // A mirror target that is not listed, or one without a shared size, leaves the modes as
        // they were laid over.
        if (other == outputs.end()) continue;
        auto size = shared_size(o, *other);
        if (!size) continue;
        for (const DisplayOutput* side : {&o, &*other})
            if (auto m = highest_refresh_mode(side->modes, size->first, size->second))
                candidate.outputs[side->connector].mode = *m;
    }
    return candidate;
}

// Rounds up, so the count reaches 0 only at the deadline: 1 ms left gives 1, 2000 ms gives 2 and
// 2001 ms gives 3. The first test also keeps the unsigned subtraction from wrapping.
std::uint64_t countdown_seconds(std::uint64_t deadline_ms, std::uint64_t now_ms) {
    if (deadline_ms <= now_ms) return 0;
    return (deadline_ms - now_ms + 999) / 1000;
}

}  // namespace settings::sections::displays
