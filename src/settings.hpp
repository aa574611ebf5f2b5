// The pipeline's settings, compiled in, and the timing derived from them.
#pragma once

#include <cstdint>

#include "fileFormats.hpp"

inline constexpr double freqEch = framesPerSecond;   // sensor frames per second
inline constexpr int32_t nRow = rowsPerRawDataFile;  // rows per raw data file, rows per block
inline constexpr int32_t nCol = 9;                   // fields per raw data row: timestamp + channels

// Seconds between two rows, and the inverse of the nominal duration of a
// block: 1 / (500 * 0.004 s), exactly 0.5.
inline constexpr double period = 1.0 / freqEch;
inline constexpr double invTimeBandWidth = 1.0 / (static_cast<double>(nRow) * period);

// The channels written to the raw data files: the first sizeSelectionArray
// entries of selectionCaptors, distinct channel numbers from 1 to 8. All
// eight in the program; variables, so that tests can select others.
extern int32_t selectionCaptors[8];
extern int32_t sizeSelectionArray;

// Bit c is set for each selected channel c (1 to 8); an entry outside 1 to
// 8 selects nothing. Derived from the selection by deriveChannelSelection,
// which start-up runs, so that a row does not derive it again.
extern uint32_t selectedChannels;
void deriveChannelSelection();
