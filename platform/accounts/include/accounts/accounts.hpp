#pragma once
#include "accounts/ids.hpp"
#include "accounts/records.hpp"
#include "accounts/secret.hpp"
#include "accounts/vault.hpp"
