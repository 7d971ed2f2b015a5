/*
 * Maps the display hardware types to named fields and values for the records codec. The codec is
 * handed a describe overload for each type, chosen by its tag argument; the overloads sit in the
 * namespace of the types so that argument-dependent lookup finds them. Each builds its description
 * once, on first use, and returns a reference that stays valid until the program ends. The names
 * are the stored form, so renaming one changes what existing data means.
 */
#pragma once
// Records-codec descriptions of the display hardware records, for code that stores or carries
// them: OutputMode as {"width", "height", "refresh_mhz"}, OutputTransform as "normal",
// "rotate90", "rotate180", "rotate270", and an output descriptor as the snapshot file holds it.

#include <records/records.h>

#include "prefbase/hardware.hpp"

namespace prefbase::hardware {

inline const records::Record<OutputMode>& describe(records::tag<OutputMode>) {
    static const records::Record<OutputMode> r{
        "OutputMode",
        records::lenient,
        {
            records::field("width", &OutputMode::width),
            records::field("height", &OutputMode::height),
            records::field("refresh_mhz", &OutputMode::refresh_mhz),
        }};
    return r;
}

// Pairs each transform with its stored name. A new enumerator needs a row here, and the names have
// to agree with those of transform_name.
inline const records::Enum<OutputTransform>& describe(records::tag<OutputTransform>) {
    static const records::Enum<OutputTransform> e{"OutputTransform",
                                                  {
                                                      {OutputTransform::Normal, "normal"},
                                                      {OutputTransform::Rotate90, "rotate90"},
                                                      {OutputTransform::Rotate180, "rotate180"},
                                                      {OutputTransform::Rotate270, "rotate270"},
                                                  }};
    return e;
}

// The modes, current_mode and transforms fields hold the types described above, so changing either
// of those descriptions changes the form of this one too. The connector is the only member listed
// that is neither optional nor given a default. name_shared has no entry, so it is not carried and
// has to be worked out again from the set of outputs.
inline const records::Record<OutputDescriptor>& describe(records::tag<OutputDescriptor>) {
    static const records::Record<OutputDescriptor> r{
        "OutputDescriptor",
        records::lenient,
        {
            records::field("name", &OutputDescriptor::name).defaults_to(""),
            records::field("connector", &OutputDescriptor::connector),
            records::field("card", &OutputDescriptor::card).defaults_to(""),
            records::field("built_in", &OutputDescriptor::built_in).defaults_to(false),
            records::field("modes", &OutputDescriptor::modes).defaults_to({}),
            records::field("current_mode", &OutputDescriptor::current_mode),
            records::field("color_profile_ids", &OutputDescriptor::color_profile_ids)
                .defaults_to({}),
            records::field("color_profiles", &OutputDescriptor::color_profiles).defaults_to({}),
            records::field("hdr_note", &OutputDescriptor::hdr_note),
            records::field("vrr_note", &OutputDescriptor::vrr_note),
            records::field("supports_hdr", &OutputDescriptor::supports_hdr).defaults_to(false),
            records::field("supports_vrr", &OutputDescriptor::supports_vrr).defaults_to(false),
            records::field("display_reports_hdr", &OutputDescriptor::display_reports_hdr)
                .defaults_to(false),
            records::field("display_reports_vrr", &OutputDescriptor::display_reports_vrr)
                .defaults_to(false),
            records::field("transforms", &OutputDescriptor::transforms).defaults_to({}),
            records::field("scale_note", &OutputDescriptor::scale_note),
        }};
    return r;
}

}  // namespace prefbase::hardware
