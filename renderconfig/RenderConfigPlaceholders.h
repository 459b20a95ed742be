#pragma once

class RenderConfig;
class RenderConfigGroup;

// What an unknown id reads as. Both are made empty again on every call, so a
// change made through an unknown id never reaches a later reader.
RenderConfig &emptyRenderConfig();
// Empty name and tags, origin 1, type 0.
RenderConfigGroup &emptyRenderConfigGroup();
