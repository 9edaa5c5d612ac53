// SPDX-License-Identifier: LGPL-2.1-or-later
// The value of an optional that a test expects to hold one. A test that finds it empty fails
// (gtest reports the exception) instead of reading nothing. clang-tidy's optional check does
// not follow gtest's assertions, so the tests read such optionals through this one place.
#pragma once

#include <optional>

namespace qmr::test {

template <typename T>
const T& held(const std::optional<T>& value) {
    return value.value();  // NOLINT(bugprone-unchecked-optional-access): throws when empty
}

}  // namespace qmr::test
