#pragma once
#include "engine/Engine.h"
#include "engine/headless/HeadlessDevice.h"

#include <gtest/gtest.h>

namespace km::test {

// A running engine with a headless device, stepped at 1/60 s.
class EngineTest : public ::testing::Test {
protected:
    EngineTest() {
        auto dev = std::make_unique<HeadlessDevice>();
        device = dev.get();
        engine = std::make_unique<Engine>(std::move(dev));
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            engine->step(1.0 / 60.0);
    }
    std::unique_ptr<Engine> engine;
    HeadlessDevice* device = nullptr;
};

} // namespace km::test
