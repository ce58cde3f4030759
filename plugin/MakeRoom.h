#pragma once

#include "analysis/TrackComparison.h"
#include "plugin/PluginProcessor.h"

// "Make room" for another track where the two collide: the first band that is off comes on
// as a Bell at the region's worst band, as wide as the region (its Q), 3 dB down, as one
// step of the undo history and one host gesture per parameter. With a key connected (the
// other track routed to the key input), the band is dynamic and follows the key instead:
// no static cut, up to 3 dB down only while the key is loud in that band (threshold 6 dB
// under the other track's level there). Message thread.
namespace MakeRoom
{
constexpr float cutDb = -3.0f;

// The band it switched on (0 to 11), or -1 when every band is already on (nothing changes).
int apply (VelmoraRurezazaProcessor& processor, const TrackComparison::Region& region, bool keyConnected);
} // namespace MakeRoom
