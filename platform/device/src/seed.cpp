// The laptop a fresh device file describes. Services own the meaning of their
// members; keep member names stable, other processes read the same file.
#include <device/store.hpp>
#include <nlohmann/json.hpp>

namespace device {

namespace {
// The JSON delimiter is needed because some labels hold a closing parenthesis directly followed by
// a quote, which would end a plain raw string. Sections refer to one another by value, so change
// both ends together: default_sink 52 and the playback streams' target 52 name the sink with id
// 52, its card 40 is a card id, and a print job's destination is a queue name. Each current_mode
// repeats an entry of its modes list. The battery's percent of 78 also appears under power and as
// the last history level. The audio next_id of 100 lies above the ids in use, the highest being
// 82.
constexpr const char* kSeed = R"JSON({
  "version": 1,
  "faults": {},
  "displays": {
    "ambient_light_sensor": true,
    "outputs": [
      {
        "connector": "eDP-1", "name": "Built-in display", "make": "BOE", "model": "NE135FBM",
        "card": "card0", "builtin": true, "connected": true, "brightness": 0.7,
        "modes": [
          {"width": 2256, "height": 1504, "refresh_mhz": 60000, "preferred": true},
          {"width": 1920, "height": 1280, "refresh_mhz": 60000},
          {"width": 1680, "height": 1120, "refresh_mhz": 60000},
          {"width": 1280, "height": 800, "refresh_mhz": 60000}
        ],
        "current_mode": {"width": 2256, "height": 1504, "refresh_mhz": 60000},
        "color_profiles": [{"id": "builtin-srgb", "description": "Built-in sRGB"}],
        "supports_hdr": false, "supports_vrr": false,
        "display_reports_hdr": false, "display_reports_vrr": false
      },
      {
        "connector": "HDMI-A-1", "name": "Dell U2720Q", "make": "Dell", "model": "U2720Q",
        "card": "card0", "builtin": false, "connected": true,
        "modes": [
          {"width": 3840, "height": 2160, "refresh_mhz": 60000, "preferred": true},
          {"width": 3840, "height": 2160, "refresh_mhz": 30000},
          {"width": 2560, "height": 1440, "refresh_mhz": 59951},
          {"width": 1920, "height": 1080, "refresh_mhz": 60000},
          {"width": 1920, "height": 1080, "refresh_mhz": 50000}
        ],
        "current_mode": {"width": 3840, "height": 2160, "refresh_mhz": 60000},
        "color_profiles": [{"id": "dell-srgb", "description": "sRGB"}, {"id": "dell-dcip3", "description": "DCI-P3"}],
        "supports_hdr": true, "supports_vrr": false,
        "display_reports_hdr": true, "display_reports_vrr": false,
        "hdr_note": "HDR10 reported by the display"
      }
    ],
    "config": {},
    "transaction": null
  },
  "battery": {
    "present": true, "percent": 78, "state": "discharging", "cycles": 214,
    "energy_full_wh": 50.6, "energy_design_wh": 55.0,
    "charge_capability": {
      "kind": "hardware_stop_threshold", "supported_limits": [60, 80, 100],
      "current_limit": 100, "start_threshold": false
    },
    "history": [
      {"level": 100}, {"level": 96}, {"level": 91}, {"level": 87}, {"level": 84}, {"level": 80},
      {"level": 76}, {"level": 73}, {"level": 69}, {"level": 88}, {"level": 97}, {"level": 100},
      {"level": 95}, {"level": 90}, {"level": 86}, {"level": 82}, {"level": 78}
    ]
  },
  "power": {
    "profile": "balanced",
    "available_profiles": ["power-saver", "balanced", "performance"],
    "devices": [
      {"name": "BAT0", "detail": "Internal battery", "label": "Laptop battery", "percent": 78, "kind": "battery"},
      {"name": "ups-1", "detail": "APC Back-UPS 700", "label": null, "percent": 100, "kind": "ups"}
    ]
  },
  "network": {
    "service_state": "running",
    "connectivity": 4,
    "captive_portal_uri": "http://portal.example.net/login",
    "airplane_mode": false,
    "wifi": {
      "present": true, "enabled": true, "interface": "wlp1s0",
      "networks": [
        {"ssid": "Harbor Home", "security": "wpa2", "signal": 82, "passphrase": "lighthouse-42", "connected": true},
        {"ssid": "Harbor Home 5G", "security": "wpa3", "signal": 64, "passphrase": "lighthouse-42", "connected": false},
        {"ssid": "Cafe Corner", "security": "open", "signal": 47, "connected": false, "captive_portal": true},
        {"ssid": "Northwind Corp", "security": "8021x", "signal": 55, "connected": false},
        {"ssid": "Neighbour 2.4", "security": "wpa2", "signal": 23, "passphrase": "not-yours-1", "connected": false},
        {"ssid": "Library Guest", "security": "open", "signal": 9, "connected": false}
      ]
    },
    "wired": {
      "present": true, "enabled": true, "interface": "enp0s31f6", "cable": true,
      "connection": "Wired connection 1", "ipv4_address": "192.168.1.40"
    },
    "profiles": [
      {"id": "2f6c1a0e-7d61-4b8a-9d5e-1c0b6f3a9e01", "name": "Wired connection 1", "type": "802-3-ethernet",
       "autoconnect": true,
       "ipv4": {"automatic": true, "addresses": [], "gateway": null, "dns": []},
       "proxy": {"mode": "none"}, "metered": 0, "mac_policy": 0},
      {"id": "8b1d4c52-3a9f-4e27-a0c6-5f2e7d9b1c33", "name": "Harbor Home", "type": "802-11-wireless",
       "ssid": "Harbor Home", "autoconnect": true, "secret_saved": true,
       "ipv4": {"automatic": true, "addresses": [], "gateway": null, "dns": ["192.168.1.1"]},
       "proxy": {"mode": "none"}, "metered": 0, "mac_policy": 2},
      {"id": "c4e8a7f1-5b20-4d3c-8e91-2a6f0b7d4e55", "name": "Cafe Corner", "type": "802-11-wireless",
       "ssid": "Cafe Corner", "autoconnect": false,
       "ipv4": {"automatic": true, "addresses": [], "gateway": null, "dns": []},
       "proxy": {"mode": "url", "url": "http://proxy.cafe.example:3128/wpad.dat"}, "metered": 1, "mac_policy": 1}
    ],
    "ipv4": {"address": "192.168.1.41", "prefix": 24, "gateway": "192.168.1.1", "dns": ["192.168.1.1", "9.9.9.9"]},
    "vpn": [
      {"name": "Office VPN", "type": "wireguard", "active": false}
    ],
    "hotspot": {
      "active": false, "ssid": "Vyrn Laptop", "password": "", "band": 0,
      "clients": [
        {"name": "Pixel 8", "signal": -48},
        {"name": "e-reader", "signal": null}
      ]
    },
    "mobile_broadband": {"available": true, "enabled": false, "profiles": []},
    "enterprise": []
  },
  "modem": {
    "present": true,
    "sims": [
      {"identifier": "/org/freedesktop/ModemManager1/SIM/0", "label": "Tidewave Mobile", "operator": "Tidewave",
       "iccid": "8944500102198765432", "locked": true, "pin": "1234", "attempts_left": 3}
    ]
  },
  "bluetooth": {
    "adapter": {"present": true, "powered": true, "scanning": false, "address": "DC:A6:32:11:22:33", "name": "vyrn-laptop"},
    "devices": [
      {"path": "/org/bluez/hci0/dev_38_18_4C_AA_10_01", "address": "38:18:4C:AA:10:01", "name": "WH-1000XM4",
       "icon": "audio-headphones", "signal": -52, "battery": 64, "paired": true, "trusted": true, "connected": true, "nearby": true},
      {"path": "/org/bluez/hci0/dev_F4_73_35_9C_20_02", "address": "F4:73:35:9C:20:02", "name": "MX Master 3",
       "icon": "input-mouse", "signal": -61, "battery": 30, "paired": true, "trusted": true, "connected": false, "nearby": true},
      {"path": "/org/bluez/hci0/dev_C8_69_CD_44_30_03", "address": "C8:69:CD:44:30:03", "name": "Keychron K3",
       "icon": "input-keyboard", "signal": null, "battery": null, "paired": true, "trusted": false, "connected": false, "nearby": false},
      {"path": "/org/bluez/hci0/dev_A0_B1_C2_D3_40_04", "address": "A0:B1:C2:D3:40:04", "name": "JBL Flip 5",
       "icon": "audio-speaker", "signal": -70, "battery": null, "paired": false, "trusted": false, "connected": false, "nearby": true},
      {"path": "/org/bluez/hci0/dev_5C_F3_70_E1_50_05", "address": "5C:F3:70:E1:50:05", "name": "Galaxy S23",
       "icon": "phone", "signal": -77, "battery": null, "paired": false, "trusted": false, "connected": false, "nearby": true}
    ],
    "pairing": null
  },
  "printing": {
    "queues": [
      {"name": "Office_LaserJet", "detail": "HP LaserJet Pro M404dn", "texts": ["Room 2.14", "ipp://192.168.1.60/ipp/print"],
       "supplies": [{"name": "Black toner", "level": 42}], "live_details": true,
       "default": true, "accepting_jobs": true, "state": "printing"},
      {"name": "Home_Inkjet", "detail": "Epson ET-2850", "texts": ["Study"],
       "supplies": [{"name": "Cyan", "level": 71}, {"name": "Magenta", "level": 12}, {"name": "Yellow", "level": 55}, {"name": "Black", "level": null}],
       "live_details": false, "default": false, "accepting_jobs": true, "state": "paused"}
    ],
    "jobs": [
      {"id": "Office_LaserJet-118", "destination": "Office_LaserJet", "first_detail": "quarterly-report.pdf",
       "second_detail": "alex", "note": "Printing page 3 of 12", "impressions_completed": 2, "impressions_total": 12,
       "size": 1843200, "state": "printing"},
      {"id": "Office_LaserJet-119", "destination": "Office_LaserJet", "first_detail": "boarding-pass.pdf",
       "second_detail": "alex", "note": "Waiting", "impressions_completed": null, "impressions_total": 1,
       "size": 204800, "state": "waiting"},
      {"id": "Home_Inkjet-7", "destination": "Home_Inkjet", "first_detail": "photo.jpg",
       "second_detail": "alex", "note": "Printer paused", "impressions_completed": 0, "impressions_total": 1,
       "size": 5242880, "state": "held"}
    ],
    "driverless": [
      {"identifier": "ipp://brother-hl-l2350.local:631/ipp/print", "name": "Brother HL-L2350DW", "detail": "Hallway"},
      {"identifier": "ipps://canon-mf743.local:443/ipp/print", "name": "Canon MF743C", "detail": null}
    ],
    "scanners": [
      {"title": "Epson ET-2850", "line": "On the network at 192.168.1.61 · flatbed"}
    ]
  },
  "audio": {
    "service": "running",
    "notification_sound_backend": null,
    "default_sink": 52,
    "default_source": 60,
    "cards": [
      {"name": "alsa_card.pci-0000_00_1f.3", "label": "Built-in Audio", "id": 40, "active_profile": 1,
       "profiles": [
         {"label": "Off", "index": 0, "available": true},
         {"label": "Analog Stereo Duplex", "index": 1, "available": true},
         {"label": "HDMI Stereo Output", "index": 2, "available": true},
         {"label": "Analog Surround 5.1 Output", "index": 3, "available": false}
       ]},
      {"name": "bluez_card.38_18_4C_AA_10_01", "label": "WH-1000XM4", "id": 41, "active_profile": 0,
       "profiles": [
         {"label": "High Fidelity Playback (A2DP Sink, codec LDAC)", "index": 0, "available": true},
         {"label": "Headset Head Unit (HSP/HFP, codec mSBC)", "index": 1, "available": true}
       ]}
    ],
    "sinks": [
      {"name": "alsa_output.pci-0000_00_1f.3.analog-stereo", "label": "Speakers", "codec": null, "channels": 2,
       "id": 52, "routing": 1, "card": 40, "volume": 0.6, "muted": false},
      {"name": "alsa_output.pci-0000_00_1f.3.hdmi-stereo", "label": "HDMI Dell U2720Q", "codec": null, "channels": 2,
       "id": 53, "routing": 2, "card": 40, "volume": 1.0, "muted": false},
      {"name": "bluez_output.38_18_4C_AA_10_01.1", "label": "WH-1000XM4", "codec": "LDAC", "channels": 2,
       "id": 54, "routing": 4, "card": 41, "volume": 0.45, "muted": false}
    ],
    "sources": [
      {"name": "alsa_input.pci-0000_00_1f.3.analog-stereo", "label": "Internal Microphone", "codec": null, "channels": 2,
       "id": 60, "routing": 1, "card": 40, "volume": 0.8, "muted": false},
      {"name": "alsa_input.usb-Blue_Yeti.analog-stereo", "label": "Yeti Stereo Microphone", "codec": null, "channels": 2,
       "id": 61, "routing": 3, "card": null, "volume": 0.7, "muted": false}
    ],
    "streams": [
      {"name": "Firefox", "detail": "Big Buck Bunny - YouTube", "id": 80, "target": 52, "volume": 0.9,
       "playback": true, "muted": false},
      {"name": "Rhythmbox", "detail": "Nocturne in E-flat major", "id": 81, "target": 52, "volume": 0.7,
       "playback": true, "muted": false},
      {"name": "Meeting", "detail": "Microphone capture", "id": 82, "target": 60, "volume": 1.0,
       "playback": false, "muted": false}
    ],
    "next_id": 100
  },
  "firmware": {
    "metadata_refreshed": null,
    "devices": [
      {"name": "System Firmware", "version": "3.17"},
      {"name": "Embedded Controller", "version": "0.1.22"},
      {"name": "NVMe SSD WD SN850X", "version": "620311WD"}
    ],
    "updates": [
      {"name": "System Firmware", "requirements": ["AC power", "Battery above 30%"],
       "current_version": "3.17", "new_version": "3.19",
       "summary": "Fixes sleep on lid close and improves USB-C charging."}
    ],
    "history": [
      {"name": "Embedded Controller", "state": "success", "old_version": "0.1.20", "new_version": "0.1.22", "error": null}
    ]
  },
  "time": {
    "timezone": "Europe/Berlin",
    "source": "ntp.example.org",
    "ntp_enabled": true,
    "synchronized": true,
    "offset_seconds": 0
  },
  "updates": {
    "os_name": "Vyrn (Fedora bootc)",
    "automatic": true,
    "schedule": "System schedule",
    "metered_allowed": false,
    "booted": "quay.io/vyrn/os:42",
    "available": "quay.io/vyrn/os:43",
    "staged": null,
    "rollback_image": "quay.io/vyrn/os:41",
    "boot_confirmation": true,
    "release_notes": null,
    "history": [],
    "reboot_requests": 0
  },
  "users": {"automatic_login": []},
  "privacy": {
    "active_uses": [{"name": "Meeting", "kind": 0}],
    "camera_present": true,
    "microphone_mute": 0,
    "microphone_switch": 1,
    "camera_switch": 1
  }
})JSON";
}  // namespace

// Supplies the starting document when the store finds no device file, or has just moved a broken
// one aside. It is not merged into a file that already holds a JSON object, so a member added to
// kSeed does not appear in existing device files, and code reading it must cope with its absence.
// Json is nlohmann::ordered_json, so the saved file lists its members in the order kSeed has them.
// The empty faults object means that a fresh device has no configured failures.
const Json& seed_document() {
    // Parsed once, on the first call, and C++ guarantees that threads arriving together wait for
    // that one initialization. The compiler sees kSeed only as text, so a stray comma in it still
    // builds and shows up here as a parse exception at run time. The initialization then counts as
    // not done, and the next call parses again. Store::read and update_raw reach this point
    // outside their try blocks, so such an exception would pass through them to the caller instead
    // of becoming an error text.
    static const Json doc = Json::parse(kSeed);
    // Every caller shares this one object, hence the const reference. Code that needs a document
    // to change or to own makes a copy first, as load_or_repair does with make_shared<Json> before
    // handing it to write_doc.
    return doc;
}

}  // namespace device
