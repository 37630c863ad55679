/*
 * Gives callers the version text that TARNLOW_VERSION holds at build time.
 */
#include "jet/version.h"

namespace tarnlow::jet {

const char* LibraryVersion() {
  return TARNLOW_VERSION;
}

}  // namespace tarnlow::jet
