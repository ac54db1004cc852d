#pragma once

#include <wx/window.h>

namespace Quorvel {

// The first window of type T anywhere below root, depth first: the parts of a composite
// control too, such as the field and the calendar of a date picker.
template <class T>
T* descendantOf(wxWindow* root)
{
    for (wxWindow* child : root->GetChildren()) {
        if (T* found = dynamic_cast<T*>(child))
            return found;
        if (T* found = descendantOf<T>(child))
            return found;
    }
    return nullptr;
}

}  // namespace Quorvel
