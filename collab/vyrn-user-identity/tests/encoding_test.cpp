/*
 * Checks how certificates and revocations are read from JSON and written back. cert_json and
 * revocation_json build valid records, and the refusal cases each spoil one aspect and compare the
 * whole error message, so the wording is part of what is tested. The accepted alternative forms of
 * a signature and a reason are covered too, along with the diagnostic text of revocation errors.
 */
#include "vyrn_user_identity/encoding.h"

#include <gtest/gtest.h>

using namespace vyrn_user_identity;
using records::json;

namespace {

// A byte string in its JSON form, an array of numbers. The elements are ints so that a case can
// ask for 256, which no byte can hold.
json bytes(std::size_t n, int value = 7) { return json(std::vector<int>(n, value)); }

// Leaves out expires_at_ns on purpose, so the round trip shows what becomes of an absent optional
// member. The signature bytes are 255, the top of the valid range.
json cert_json() {
    json j = json::object();
    j["user_public_key"] = bytes(32, 1);
    j["device_public_key"] = bytes(32, 2);
    j["device_label"] = "laptop";
    j["capabilities"] = json::parse(
        R"({"can_own_workspaces":true,"can_admit_devices":false,"can_act_as_host":true,"can_read_all_workspaces":false})");
    j["issued_at_ns"] = 1700000000000000000ull;
    j["signature"] = bytes(64, 255);
    return j;
}

json revocation_json() {
    json j = json::object();
    j["user_public_key"] = bytes(32, 1);
    j["revoked_device_public_key"] = bytes(32, 3);
    j["revoked_at_ns"] = 5;
    j["reason"] = "Stolen";
    j["signature"] = bytes(64);
    return j;
}

}  // namespace

TEST(IdentityRecords, CertificateRoundTrip) {
    auto cert = DeviceCert::deserialize(cert_json());
    ASSERT_TRUE(cert) << cert.error().message;
    EXPECT_FALSE(cert->expires_at_ns);
    EXPECT_EQ(cert->signature[0], 255);
    json out = serialize(*cert);
    // The member was absent from the input but is written as an explicit null, so both spellings
    // must read back as no expiry.
    EXPECT_TRUE(out["expires_at_ns"].is_null());
    // Member order matters beyond looks: the signing digest is taken over the dumped text, so a
    // different order would give a different digest.
    std::vector<std::string> order;
    for (auto it = out.begin(); it != out.end(); ++it) order.push_back(it.key());
    EXPECT_EQ(order, (std::vector<std::string>{"user_public_key", "device_public_key",
                                               "device_label", "capabilities", "issued_at_ns",
                                               "expires_at_ns", "signature"}));
    // This time the input is indented text instead of a json value, which takes the other way into
    // deserialize.
    auto again = DeviceCert::deserialize(records::dump(out, 2).value());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *cert);
}

TEST(IdentityRecords, Refusals) {
    struct Case {
        std::string name;
        json value;
        std::string message;
    };
    std::vector<Case> cert_cases;
    {
        json j = cert_json();
        j["signature"] = bytes(63);
        cert_cases.push_back({"63-byte signature", j, "expected 64-byte signature, got 63"});
        j["signature"] = bytes(65);
        cert_cases.push_back({"65-byte signature", j, "expected 64-byte signature, got 65"});
        // Starts again from a valid record, so the bad signature of the previous case cannot be
        // the error that gets reported. The cases below that skip this step overwrite the same bad
        // member instead.
        j = cert_json();
        j["user_public_key"] = std::string(32, 'k');
        cert_cases.push_back({"key as string", j,
                              "invalid type: string \"kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk\", expected "
                              "an array of length 32"});
        j["user_public_key"] = bytes(31);
        cert_cases.push_back({"short key", j, "invalid length 31, expected an array of length 32"});
        j["user_public_key"] = bytes(32, 256);
        cert_cases.push_back({"byte out of range", j, "invalid value: integer `256`, expected u8"});
        j = cert_json();
        // The set of capabilities is closed: an extra name is refused, not ignored.
        j["capabilities"]["can_fly"] = true;
        cert_cases.push_back(
            {"fifth capability", j,
             "unknown field `can_fly`, expected one of `can_own_workspaces`, `can_admit_devices`, "
             "`can_act_as_host`, `can_read_all_workspaces`"});
        j = cert_json();
        j.erase("device_label");
        cert_cases.push_back({"missing label", j, "missing field `device_label`"});
    }
    for (const auto& c : cert_cases) {
        auto r = DeviceCert::deserialize(c.value);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }

    json rev = revocation_json();
    // Variant names are case-sensitive, so only the capital letter separates this from a valid
    // reason.
    rev["reason"] = "stolen";
    EXPECT_EQ(
        RevocationEntry::deserialize(rev).error().message,
        "unknown variant `stolen`, expected one of `Lost`, `Stolen`, `Retired`, `Compromised`");
    // The fifth element, the signature, is left out. The array is refused for its length, not for
    // being an array.
    json arr = json::array({bytes(32), bytes(32), 1, "Lost"});
    EXPECT_EQ(RevocationEntry::deserialize(arr).error().message,
              "invalid length 4, expected struct RevocationEntry with 5 elements");
    // Given as text because a parsed json object would no longer show the repeated key. The
    // duplicate is reported even though other members are missing as well.
    auto dup = RevocationEntry::deserialize(R"({"revoked_at_ns": 1, "revoked_at_ns": 2})");
    EXPECT_EQ(dup.error().message, "duplicate field `revoked_at_ns`");
}

TEST(IdentityRecords, SignatureFromStringAndReasonForms) {
    json rev = revocation_json();
    // A signature may also come as a string, whose bytes are taken as they are, and a reason as an
    // object with one key and a null value.
    rev["signature"] = std::string(64, 'a');
    rev["reason"] = json::parse(R"({"Retired": null})");
    auto entry = RevocationEntry::deserialize(rev);
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ(entry->signature[63], 'a');
    EXPECT_EQ(entry->reason, RevocationReason::Retired);
    // Writing does not keep the form that was read: the signature becomes an array of numbers and
    // the reason a plain string.
    json out = serialize(*entry);
    EXPECT_EQ(out["signature"], bytes(64, 'a'));
    EXPECT_EQ(out["reason"], "Retired");

    // A string's bytes after escapes are resolved: "é" is two bytes.
    rev["signature"] = std::string(62, 'a') + "\xc3\xa9";
    EXPECT_TRUE(RevocationEntry::deserialize(rev));
    rev["signature"] = std::string(63, 'a') + "\xc3\xa9";
    EXPECT_EQ(RevocationEntry::deserialize(rev).error().message,
              "expected 64-byte signature, got 65");
}

TEST(IdentityRecords, RevocationErrorDiagnostics) {
    EXPECT_EQ(RevocationError{RevocationError::InvalidUserPublicKey{}}.diagnostic(),
              "InvalidUserPublicKey");
    EXPECT_EQ(RevocationError{RevocationError::BadSignature{}}.diagnostic(), "BadSignature");
    EXPECT_EQ(
        RevocationError{RevocationError::Canonical{CanonicalError{"bad key order"}}}.diagnostic(),
        "Canonical(bad key order)");
}
