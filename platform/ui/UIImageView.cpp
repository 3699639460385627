/*
 * Anchors the image view's destructor, which has no work beyond its members.
 */
#include "platform/ui/UIImageView.h"

namespace platform {

UIImageView::~UIImageView() = default;

}  // namespace platform
