// What the tool bar shows of each tool: its identifier, title, icon and key.
#include "RecordingViewer.h"

#include "HotkeySettings.h"
#include "ManualDsaAdjustmentPaintTool.h"
#include "ManualDsaAdjustmentTool.h"
#include "ModelRotationTool.h"
#include "ModelScalingTool.h"
#include "ModelShiftTool.h"
#include "SyncByPointPaintTool.h"
#include "SyncByPointTool.h"
#include "WLTool.h"

#include <gtest/gtest.h>

#include <memory>

// Outside any namespace: the macro declares the tree's function where it stands.
static void initImageViewerResources()
{
    // Compiled-in resources that come from a static library are not registered until this macro
    // runs.
    Q_INIT_RESOURCE(BaseImageViewerModule);
}

TEST(ViewToolIdentity, IdentifiersTitlesIconsAndKeys)
{
    // Must come before the icon checks below, which need the images to be reachable through their
    // resource paths.
    initImageViewerResources();
    // Tools such as ArrowTool look their key up by name in this singleton, so it is filled before
    // the first shortcut() is compared.
    HotkeySettings::instance()->loadHotkeys();
    const struct
    {
        std::shared_ptr<BaseControllerTool> tool;
        const char *id;
        const char *name;
        const char *key; // empty: none
    } tools[] = {
        { std::make_shared<WLTool>(nullptr, nullptr), "E7A2AFDE-4D21-4669-B3D9-FC5FD05C4163", "Adjust W/L", "W" },
        { std::make_shared<ModelRotationTool>(), "FE6CF260-2B20-47BB-9732-8328705547C9", "Image rotation", "I" },
        { std::make_shared<ModelScalingTool>(), "E22A1997-5F53-491E-97A2-88BF53BE5225", "Image scaling", "Z" },
        { std::make_shared<ModelShiftTool>(), "94034607-C856-4262-9526-63A9E862CDC2", "Image shift", "M" },
        { std::make_shared<SyncByPointTool>(), "D5506B32-1B7D-43E4-8CEE-4D7D5961E214", "Sync by point", "S" },
    };
    for (const auto &t : tools) {
        // The expectations below share their lines between the tools, so a failure needs the name
        // to tell which one it belongs to.
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.tool->id(), QLatin1String(t.id));
        EXPECT_EQ(t.tool->name(), QLatin1String(t.name));
        // A path that leads to no image still gives a QIcon object; only the null pixmap shows
        // that nothing was loaded.
        EXPECT_FALSE(t.tool->icon().pixmap(32, 32).isNull());
        EXPECT_EQ(t.tool->shortcut(), QKeySequence(QLatin1String(t.key)));
        // Only the sync-by-point tool draws.
        std::unique_ptr<BasePaintTool> painter(t.tool->createPaintTool());
        // Compares two booleans, so it fails both when another tool returns a painter and when
        // sync by point returns none.
        EXPECT_EQ(painter != nullptr, t.tool->id() == SyncByPointPaintTool::toolId());
        if (painter) {
            EXPECT_EQ(painter->id(), t.tool->id());
        }
    }
    // Kept out of the table because it has a painter too, which the check above allows for sync by
    // point alone.
    ManualDsaAdjustmentTool dsa;
    std::unique_ptr<BasePaintTool> painter(dsa.createPaintTool());
    EXPECT_EQ(dsa.id(), QStringLiteral("CDD9C1E4-B3DA-4A50-A684-FB018E1CD76C"));
    EXPECT_EQ(painter->id(), dsa.id());
}
