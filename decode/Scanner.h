#pragma once
// The block scan (BlockScan.h) and the picture files written from its
// blocks (PictureFiles.h), for those that use both.

#include "decode/scan/BlockScan.h"
#include "decode/files/PictureFiles.h"
