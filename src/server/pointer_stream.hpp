// The arithmetic of the pointer and scroll stream: number fields, acceleration, carry.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace tandrel::server {

inline constexpr double POINTER_BASE_GAIN = 1.0;
inline constexpr double POINTER_ACCEL = 0.06;
inline constexpr double POINTER_MAX_GAIN = 3.0;
inline constexpr double SCROLL_SENSITIVITY = 1.0;

// Multiplies the motion by a gain that grows with its length, capped at POINTER_MAX_GAIN.
std::pair<double, double> accelerate(double dx, double dy);

// One number field: optional white space, an optional sign, decimal digits with an optional
// point and fraction, an optional exponent, optional white space. The words inf, infinity and
// nan (any case) are read too (the caller refuses them). No hex, no locale.
std::optional<double> read_decimal(std::string_view field);

// Both number fields of a datagram; throws std::invalid_argument with "non-finite delta",
// "delta out of range" or a description of an unreadable field.
std::pair<double, double> parse_delta(std::string_view sx, std::string_view sy);

// parse_delta without exceptions, for the datagram thread.
std::optional<std::pair<double, double>> try_parse_delta(std::string_view sx, std::string_view sy);

}  // namespace tandrel::server
