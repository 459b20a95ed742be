#pragma once

// A preset of the file the viewer ships (ORBILUX_SHIPPED_PRESETS), by name.
#include "RenderConfig.h"
#include "RenderConfigStore.h"

#include <gtest/gtest.h>

#include <QString>

// A missing file or name fails the calling test and answers an empty preset.
inline RenderConfig shippedPreset(const QString &name)
{
    RenderConfigStore store;
    EXPECT_TRUE(store.load(QStringLiteral(ORBILUX_SHIPPED_PRESETS)));
    for (const RenderConfig &config : store.configs())
        if (config.name() == name)
            return config;
    ADD_FAILURE() << "no preset " << qPrintable(name);
    return RenderConfig();
}
