#pragma once

// Registers the icons of the W/L menu, the configuration panel and the
// configuration editor; safe to call any number of times.
void registerRenderConfigIcons();
