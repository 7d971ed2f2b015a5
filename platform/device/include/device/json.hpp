#pragma once
// Full JSON types for code that reads or changes the device document.
#include <nlohmann/json.hpp>

#include <device/store.hpp>
