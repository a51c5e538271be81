// Trimming: Unicode White_Space removed at both ends, nothing else.
#pragma once

#include <string_view>

std::string_view trim(std::string_view s);
