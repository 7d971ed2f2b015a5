// Record descriptions of the settings document's sections and enumerations, for
// code that encodes or decodes them with the records codec.
#pragma once

#include <records/records.h>

#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"

namespace prefbase::notification_policy {
// Maps a settings type to its codec description through overloads of one function, chosen at
// compile time by the type inside the empty-handed tag argument. The overloads stand in two
// namespaces because an unqualified call with a tag also searches the namespace of the tagged
// type, so moving one elsewhere can hide it from generic code.
const records::Record<FocusSchedule>& describe(records::tag<FocusSchedule>);
const records::Record<AppNotificationRule>& describe(records::tag<AppNotificationRule>);
}  // namespace prefbase::notification_policy

namespace settings {

// Enumerations give a records::Enum where structures give a records::Record, so the return type
// alone tells generic code which kind it holds.
const records::Enum<PowerAction>& describe(records::tag<PowerAction>);
const records::Enum<ColorFilter>& describe(records::tag<ColorFilter>);
const records::Enum<SwitchKeyPair>& describe(records::tag<SwitchKeyPair>);
const records::Enum<ScreenReaderVoice>& describe(records::tag<ScreenReaderVoice>);
const records::Enum<CurrencyCode>& describe(records::tag<CurrencyCode>);
const records::Enum<DateFormat>& describe(records::tag<DateFormat>);
const records::Enum<TimeFormat>& describe(records::tag<TimeFormat>);
const records::Enum<MeasurementSystem>& describe(records::tag<MeasurementSystem>);
const records::Enum<NumberStyle>& describe(records::tag<NumberStyle>);
const records::Enum<FirstDayOfWeek>& describe(records::tag<FirstDayOfWeek>);

// The result is a const reference, so the description behind it must outlive the call; a
// definition must not return a local.
const records::Record<AudioPrefs>& describe(records::tag<AudioPrefs>);
const records::Record<DisplayPrefs>& describe(records::tag<DisplayPrefs>);
const records::Record<InputPrefs>& describe(records::tag<InputPrefs>);
const records::Record<PowerPrefs>& describe(records::tag<PowerPrefs>);
const records::Record<UpdatePrefs>& describe(records::tag<UpdatePrefs>);
const records::Record<AppearancePrefs>& describe(records::tag<AppearancePrefs>);
const records::Record<NotificationPrefs>& describe(records::tag<NotificationPrefs>);
const records::Record<AccessibilityPrefs>& describe(records::tag<AccessibilityPrefs>);
const records::Record<Locale>& describe(records::tag<Locale>);

}  // namespace settings
