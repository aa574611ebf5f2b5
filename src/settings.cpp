/*
 * Holds the channel list and its bit mask, which follows a changed list only once
 * deriveChannelSelection runs again.
 */
#include "settings.hpp"

int32_t selectionCaptors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
int32_t sizeSelectionArray = 8;
// Channels 1 to 8, as selectionCaptors selects them before any change.
uint32_t selectedChannels = 0x1FEU;

static_assert(invTimeBandWidth == 0.5, "500 rows of 1/250 s span 2 s");

void deriveChannelSelection()
{
    uint32_t mask = 0;
    for (int32_t i = 0; i < sizeSelectionArray && i < 8; ++i) {
        if (selectionCaptors[i] >= 1 && selectionCaptors[i] <= 8) {
            // Channels 1 and 3 give 0xA; a duplicate sets the same bit again.
            mask |= 1U << selectionCaptors[i];
        }
    }
    selectedChannels = mask;
}
