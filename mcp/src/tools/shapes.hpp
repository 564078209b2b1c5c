#pragma once

// Builders of property schemas for the catalogue. An empty description leaves the key out.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "corvalen/json.hpp"

namespace corvalen::tools::shape {

json::Value string(std::string_view description = {});
json::Value boolean(std::string_view description = {});
json::Value integer(std::string_view description, std::uint64_t minimum,
                    std::optional<std::uint64_t> maximum = std::nullopt);
json::Value number(std::string_view description, json::Value minimum);
json::Value one_of(std::string_view description, std::initializer_list<std::string_view> values);
json::Value list(std::string_view description, json::Value items,
                 std::optional<std::uint64_t> min_items = std::nullopt);

}  // namespace corvalen::tools::shape
