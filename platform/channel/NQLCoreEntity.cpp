/*
 * Looks up the channel SDK object as a service of the current environment.
 */
#include "platform/channel/NQLCoreEntity.h"

#include "platform/core/Environment.h"

namespace platform {

std::shared_ptr<NQLCoreEntity> NQLCoreEntity::sharedInstance() {
  return Environment::current().find<NQLCoreEntity>();
}

}  // namespace platform
