// Ownership, from a header both halves share, of an object whose type only one
// system's half defines: that half also defines destroy() for it, so the
// owner's moves and destructor need not be written out once per system.
#pragma once

#include <memory>

namespace halvek::platform {

template <class T>
struct SystemDeleter {
  void operator()(T* object) const noexcept { destroy(object); }
};

template <class T>
using SystemPointer = std::unique_ptr<T, SystemDeleter<T>>;

}  // namespace halvek::platform
