#pragma once
// Full JSON types for code that reads or changes the device document.
#include <device/store.hpp>
#include <nlohmann/json.hpp>
