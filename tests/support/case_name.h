// SPDX-License-Identifier: LGPL-2.1-or-later
// Names the cases of a parameterised gtest after their `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qmr::test {

struct CaseName {
    template <typename Param>
    std::string operator()(const testing::TestParamInfo<Param>& param) const {
        return param.param.name;
    }
};

}  // namespace qmr::test
