// The device fleet as the Devices & Sync pane reads and changes it, over real keys and
// signatures.
#include "sections/devices_sync/fleet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "sections/devices_sync/test_env.h"

namespace {

using device_mesh_test::MeshEnv;
namespace dm = settings::sections::devices_sync;
using records::json;

// Builds signed device fleets, loads them back, and checks the rows, the refusals and what a
// revocation leaves on disk. A fixture test starts with two identities and three device keys,
// takes the JSON from good_fleet(), alters it where needed and stores it with write_fleet_json(),
// where the loading and revoking calls find it. The order of the certificates carries through the
// whole path, so entry 1 is the phone in the JSON, in the decoded fleet and in the loaded rows,
// and the tests address devices by position. Row holds what one loaded device is expected to show.
struct Row {
    std::string label;
    bool this_device = false;
    bool revoked = false;
    bool can_act_as_host = false;
};

class Fleet : public MeshEnv {
  protected:
    // The tests rely on "me" still being the active identity after "someone-else" is made; the one
    // that needs the other identity active switches to it explicitly.
    void SetUp() override {
        MeshEnv::SetUp();
        me = make_identity("me");
        make_identity("someone-else");
        this_device = make_device_key();
        phone = other_device_key();
        nas = other_device_key();
    }
    // This device, a phone (revoked) and a home server, all certified by the active identity.
    json good_fleet() const {
        // Positions matter to the callers: certificates 0, 1 and 2 are Laptop, Phone and Home NAS,
        // and revocations[0] is the phone's. Reordering them would make the tests alter or check
        // the wrong device.
        dm::StoredFleet f;
        f.identity_id = "me";
        f.certificates = {cert("me", this_device, "Laptop"), cert("me", phone, "Phone"),
                          cert("me", nas, "Home NAS", true)};
        f.revocations = {revocation("me", phone)};
        return records::encode(f);
    }

    signkeys::IdentitySummary me;
    // Zeroed until SetUp() fills them with real keys, so a certificate made from them before that
    // would be for an all-zero key.
    dm::PublicKey this_device{}, phone{}, nas{};
};

TEST_F(Fleet, PersonalDevicesAreReadStrictlyAndVerified) {
    struct Case {
        std::string name;
        std::function<void(json&)> change;  // applied to the good fleet before it is written
        std::vector<Row> rows;              // when the list loads
        std::string error;                  // when it fails as a whole
        bool contains = false;              // the error is a prefix of the text
    };
    // The first four cases load and list their rows; the others name an error and leave the rows
    // empty. In the length cases erase(0) drops the first array element, so a 64-number signature
    // arrives with 63 and a 32-number key with 31.
    const std::vector<Case> cases = {
        {"good fleet",
         [](json&) {},
         {{"Laptop", true, false, false},
          {"Phone", false, true, false},
          {"Home NAS", false, false, true}},
         ""},
        {"no revocations",
         [](json& f) { f["revocations"] = json::array(); },
         {{"Laptop", true, false, false},
          {"Phone", false, false, false},
          {"Home NAS", false, false, true}},
         ""},
        {"revocation of a key without certificate changes no row",
         [&](json& f) {
             // This replaces the phone's entry instead of joining it, which is why Phone is
             // expected as not revoked here although the good fleet revokes it.
             f["revocations"] =
                 json::array({records::encode(revocation("me", other_device_key()))});
         },
         {{"Laptop", true, false, false},
          {"Phone", false, false, false},
          {"Home NAS", false, false, true}},
         ""},
        {"expiry null and absent read alike",
         [](json& f) { f["certificates"][1].erase("expires_at_ns"); },
         {{"Laptop", true, false, false},
          {"Phone", false, true, false},
          {"Home NAS", false, false, true}},
         ""},
        {"flipped signature byte",
         [](json& f) {
             // XOR with 1 changes the number whatever it was and keeps it between 0 and 255, so
             // the record still decodes and it is the signature check that fails.
             auto& sig = f["certificates"][1]["signature"][5];
             sig = sig.get<int>() ^ 0x01;
         },
         {},
         "BadSignature"},
        {"tampered revocation",
         [](json& f) { f["revocations"][0]["reason"] = "Stolen"; },
         {},
         "BadSignature"},
        {"certificate validly signed by another identity",
         [&](json& f) {
             // The signature itself is valid, so BadSignature cannot be the answer: the record is
             // refused for who issued it.
             f["certificates"].push_back(records::encode(cert("someone-else", phone, "Tablet")));
         },
         {},
         "device fleet contains another identity"},
        {"revocation validly signed by another identity",
         [&](json& f) {
             f["revocations"].push_back(records::encode(revocation("someone-else", nas)));
         },
         {},
         "device fleet contains another identity"},
        {"schema version 2",
         [](json& f) { f["schema_version"] = 2; },
         {},
         "device fleet identity/schema mismatch"},
        {"file of another identity",
         [](json& f) { f["identity_id"] = "someone-else"; },
         {},
         "device fleet identity/schema mismatch"},
        {"unknown member in a certificate",
         [](json& f) { f["certificates"][0]["nickname"] = "x"; },
         {},
         "unknown field `nickname`",
         true},
        {"unknown top-level member",
         [](json& f) { f["comment"] = "x"; },
         {},
         "unknown field `comment`",
         true},
        {"short key",
         [](json& f) { f["certificates"][0]["device_public_key"].erase(0); },
         {},
         "invalid length 31",
         true},
        {"signature of 63 bytes",
         [](json& f) { f["certificates"][0]["signature"].erase(0); },
         {},
         "expected 64-byte signature, got 63"},
        {"reason outside the four",
         [](json& f) { f["revocations"][0]["reason"] = "Misplaced"; },
         {},
         "unknown variant `Misplaced`",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh document for each case keeps one case's damage out of the next.
        json fleet = good_fleet();
        c.change(fleet);
        // Stored under "me" in every case, so the case that rewrites identity_id produces a file
        // whose content disagrees with the identity it is loaded for.
        write_fleet_json("me", fleet);

        auto devices = dm::load_personal_devices();
        // The same file is read through both calls: one returns an error value, the other folds it
        // into a list with optional error text, and the two must agree.
        const auto list = dm::personal_device_list();
        if (!c.error.empty()) {
            ASSERT_FALSE(devices);
            EXPECT_EQ(devices.error().kind, dm::RecordError::Kind::InvalidData);
            // rfind with position 0 can match only at the start, so despite the flag's name this
            // accepts a prefix and not text found further on.
            if (c.contains)
                EXPECT_EQ(devices.error().message.rfind(c.error, 0), 0u) << devices.error().message;
            else
                EXPECT_EQ(devices.error().message, c.error);
            // One bad record empties the whole list, even when the other certificates would
            // verify; a partial list is not an accepted result.
            EXPECT_TRUE(list.devices.empty());
            EXPECT_EQ(list.error, devices.error().message);
            continue;
        }
        ASSERT_TRUE(devices) << devices.error().message;
        // The sizes must match before the loop, which indexes both vectors with the same i.
        ASSERT_EQ(devices->size(), c.rows.size());
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const auto& d = (*devices)[i];
            EXPECT_EQ(d.label, c.rows[i].label);
            EXPECT_EQ(d.this_device, c.rows[i].this_device) << d.label;
            EXPECT_EQ(d.revoked, c.rows[i].revoked) << d.label;
            EXPECT_EQ(d.can_act_as_host, c.rows[i].can_act_as_host) << d.label;
            // Five pairs each followed by a space and a sixth without one: 17 characters in all.
            EXPECT_TRUE(std::regex_match(d.fingerprint, std::regex("([0-9A-F]{2} ){5}[0-9A-F]{2}")))
                << d.fingerprint;
        }
        EXPECT_EQ(list.devices, *devices);
        EXPECT_FALSE(list.error);
    }
}

TEST(FleetFingerprint, IsTheFirstSixBytesInUpperCaseHex) {
    dm::PublicKey key{};
    const std::uint8_t head[] = {0x0a, 0xff, 0x10, 0x00, 0x9c, 0xb3, 0x77};
    // Seven bytes are set and the rest stay zero. The seventh, 0x77, must not show up in the text,
    // while 0x0a and 0x00 check that each byte keeps two digits.
    std::copy(std::begin(head), std::end(head), key.begin());
    EXPECT_EQ(dm::fingerprint(key), "0A FF 10 00 9C B3");
}

TEST_F(Fleet, MissingPiecesGiveNoListAndOnlyAMissingFleetIsNoError) {
    // No fleet file yet: nothing to show, nothing wrong.
    auto devices = dm::load_personal_devices();
    ASSERT_FALSE(devices);
    EXPECT_EQ(devices.error().kind, dm::RecordError::Kind::NotFound);
    auto list = dm::personal_device_list();
    EXPECT_TRUE(list.devices.empty());
    // NotFound is the one kind that the list turns into silence, so a person who has no fleet yet
    // sees an empty list and no error.
    EXPECT_FALSE(list.error);

    // A good fleet without this device's key pair: the whole list fails.
    write_fleet_json("me", good_fleet());
    // The identity and the fleet file are still good at this point, so the failure below can come
    // only from the missing key pair.
    std::filesystem::remove(dm::identity_key_paths(identity_root).device_key_pair);
    devices = dm::load_personal_devices();
    ASSERT_FALSE(devices);
    // Were this reported as NotFound, the list would show nothing and say nothing, hiding the loss
    // of the key.
    EXPECT_NE(devices.error().kind, dm::RecordError::Kind::NotFound);
    list = dm::personal_device_list();
    EXPECT_TRUE(list.devices.empty());
    ASSERT_TRUE(list.error);
    EXPECT_NE(list.error->find("keypair.bin"), std::string::npos) << *list.error;
}

TEST_F(Fleet, NoActiveIdentityIsNotFound) {
    set("VYRN_SIGNKEYS_DIR", root() / "no-identities-here");
    auto who = dm::active_identity();
    ASSERT_FALSE(who);
    EXPECT_EQ(who.error().kind, dm::RecordError::Kind::NotFound);
    EXPECT_EQ(who.error().message, "no active identity");
    EXPECT_FALSE(dm::personal_device_list().error);
}

TEST_F(Fleet, AnIdentityIdThatLeavesTheFleetsDirectoryIsRefused) {
    write_fleet_json("me", good_fleet());
    // A good fleet for "me" is on disk, and InvalidData instead of NotFound shows that the id
    // itself is refused, not that a file was looked for and missed.
    for (const char* id : {"../me", "", "fleets/../me", ".hidden"}) {
        auto f = dm::load_fleet(identities, id);
        ASSERT_FALSE(f) << id;
        EXPECT_EQ(f.error().kind, dm::RecordError::Kind::InvalidData);
    }
    EXPECT_TRUE(dm::load_fleet(identities, "me"));
}

TEST_F(Fleet, ASignatureGivenAsTextLoadsAndIsWrittenBackAsBytes) {
    json fleet = good_fleet();
    // Each character stands for one byte, so 64 times 'S' is a well-formed signature though not a
    // valid one. Decoding and write_fleet() accept it, so neither of them replaces the
    // verification done on loading.
    fleet["certificates"][1]["signature"] = std::string(64, 'S');
    auto read = records::decode<dm::StoredFleet>(fleet.dump());
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->certificates[1].signature[0], 'S');

    const auto out = root() / "rewritten.json";
    ASSERT_TRUE(dm::write_fleet(out, *read));
    const json back = json::parse(read_file(out));
    const json& sig = back["certificates"][1]["signature"];
    ASSERT_TRUE(sig.is_array());
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_EQ(sig[0], int{'S'});
    // The document is const, so this lookup needs the member to exist: a missing expiry has to be
    // written out as null, not left out.
    EXPECT_TRUE(back["certificates"][1]["expires_at_ns"].is_null());

    // Text that is not 64 bytes is refused with the length found.
    fleet["certificates"][1]["signature"] = "short";
    auto refused = records::decode<dm::StoredFleet>(fleet.dump());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "expected 64-byte signature, got 5");
}

unsigned mode_of(const std::filesystem::path& p) {
    // Zeroed first, so a failed stat gives mode 0, which matches none of the modes expected below.
    // The mask then drops the file type bits.
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(Fleet, RevokingAppendsAVerifiedEntryAndRewritesTheFilePretty) {
    json fleet = good_fleet();
    // Starting without revocations makes the count of one below prove that the entry was appended
    // by this call.
    fleet["revocations"] = json::array();
    write_fleet_json("me", fleet);
    ::chmod(fleet_file("me").c_str(), 0644);

    // 1,770,000,000 seconds times 1,000,000,000 gives the nanosecond value expected below, which
    // still fits in 64 bits.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1'770'000'000));
    auto done = dm::revoke_personal_device(nas, dm::revocation_reason_from_text("Stolen"), when);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, dm::RevokeOutcome::Written);

    const std::string text = read_file(fleet_file("me"));
    // Checks the two-space indent and the member order together; alphabetical order would put
    // identity_id first.
    EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"identity_id\": \"me\",", 0), 0u) << text;
    // The file was loosened to 0644 beforehand, so 0600 must come from the rewrite.
    EXPECT_EQ(mode_of(fleet_file("me")), 0600u);
    auto loaded = dm::load_fleet(identities, "me");  // verifies every record again
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->revocations.size(), 1u);
    const auto& entry = loaded->revocations[0];
    EXPECT_EQ(entry.revoked_device_public_key, nas);
    EXPECT_EQ(entry.user_public_key, me.key);
    EXPECT_EQ(entry.reason, dm::RevocationReason::Stolen);
    EXPECT_EQ(entry.revoked_at_ns, 1'770'000'000'000'000'000ull);
    EXPECT_TRUE(vyrn_user_identity::verify_revocation_entry(entry));
    auto rows = dm::load_personal_devices();
    ASSERT_TRUE(rows);
    EXPECT_TRUE((*rows)[2].revoked);

    // A second revocation of the same key writes nothing.
    ::chmod(fleet_file("me").c_str(), 0640);
    // A different reason is given on purpose: the first one, Stolen, stands, since neither the
    // text nor the mode of the file may change. A rewrite would have brought the mode back to
    // 0600.
    done = dm::revoke_personal_device(nas, dm::RevocationReason::Lost, when);
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, dm::RevokeOutcome::AlreadyRevoked);
    EXPECT_EQ(read_file(fleet_file("me")), text);
    EXPECT_EQ(mode_of(fleet_file("me")), 0640u);
}

TEST_F(Fleet, RevocationRefusals) {
    json fleet = good_fleet();
    fleet["revocations"] = json::array();
    write_fleet_json("me", fleet);
    const std::string before = read_file(fleet_file("me"));
    struct Case {
        dm::PublicKey device;
        std::string error;
    };
    const Case cases[] = {
        {this_device, "use another trusted device to revoke the device you are using"},
        {other_device_key(), "device is not enrolled"},
    };
    for (const auto& c : cases) {
        auto done = dm::revoke_personal_device(c.device, dm::RevocationReason::Retired);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, c.error);
    }
    EXPECT_EQ(read_file(fleet_file("me")), before);

    // The fleet's records were issued by a key other than the active identity's: a revocation
    // signed now would mix two identities in one fleet.
    ASSERT_TRUE(signkeys::set_active_identity(identities, "someone-else"));
    // Only identity_id is changed, so the header fits the newly active identity while the
    // certificates inside are still issued by "me".
    auto other = good_fleet();
    other["identity_id"] = "someone-else";
    other["revocations"] = json::array();
    write_fleet_json("someone-else", other);
    const std::string other_before = read_file(fleet_file("someone-else"));
    // The phone is certified and not revoked here, and it is not this device, so the two refusals
    // tested above cannot be what stops it.
    auto done = dm::revoke_personal_device(phone, dm::RevocationReason::Lost);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "active signing identity does not match its device fleet");
    EXPECT_EQ(read_file(fleet_file("someone-else")), other_before);
}

TEST(RevocationReasonText, NamesAndFallback) {
    const std::pair<const char*, dm::RevocationReason> cases[] = {
        {"Lost", dm::RevocationReason::Lost},
        {"Stolen", dm::RevocationReason::Stolen},
        {"Compromised", dm::RevocationReason::Compromised},
        {"Retired", dm::RevocationReason::Retired},
        {"", dm::RevocationReason::Retired},
        {"lost", dm::RevocationReason::Retired},
    };
    // Matching is exact, including case: "lost" is not Lost, and it falls back to Retired just as
    // the empty text does.
    for (const auto& [text, want] : cases)
        EXPECT_EQ(dm::revocation_reason_from_text(text), want) << text;
}

}  // namespace
