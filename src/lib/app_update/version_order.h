#pragma once
// Release versions and their order: which of two version texts is newer.
#include <cstdint>
#include <string>
#include <string_view>

namespace qirvo {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build_metadata;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; throws std::invalid_argument.
SemanticVersion parse_semantic_version(const std::string& text);

// True when `a` is newer than `b`. Two semantic versions compare in
// semantic-version order (a pre-release is older than its release), the
// build part compared last, byte for byte. Texts that are both dotted runs
// of decimal numbers ("2024.10", "1.2.3.4") compare segment by segment as
// numbers, a missing segment counting as 0, so 2024.10 is newer than 2024.9.
// Anything else compares byte for byte.
bool is_newer_version(std::string_view a, std::string_view b);

}  // namespace qirvo
