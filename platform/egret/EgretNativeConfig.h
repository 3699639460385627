// File: EgretNativeConfig.h
//
// The runtime's settings object, one per launcher (EgretNativeIOS::config()).
// Values set on it take effect at createEAGLView (useCutout) and at
// startGame (the others). The defaults are the launcher's own; a shell sets
// what it needs before it creates the view.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class EgretNativeConfig {
 public:
  bool showFPS = true;  // the frame-rate board over the game
  bool disableNativeRender = false;
  bool enableGLBatch = false;
  uint32_t loadingTimeout = 0;  // seconds without data before a load fails; 0: none
  bool clearCache = true;       // empties the cache of game files at startGame
  bool useCutout = false;       // the view covers the display cutout too
  std::string preloadPath;
  int32_t fpsLogTime = 30;
  bool transparentGameView = false;
};

}  // namespace platform
