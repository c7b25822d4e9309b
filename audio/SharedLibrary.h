// A shared library loaded at run time, so that a program starts on machines that lack it.
#pragma once

#include <dlfcn.h>
#include <initializer_list>
#include <string>

namespace tallisk {

class SharedLibrary {
public:
    // Tries the names in order; loaded once per process and never unloaded, as sound
    // libraries keep threads and exit handlers of their own.
    bool load(std::initializer_list<const char*> names, std::string& reason)
    {
        if (handle != nullptr)
            return true;
        for (const char* name : names) {
            handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr)
                return true;
            reason = dlerror();
        }
        return false;
    }

    // The function `name` of the library as a pointer of type F; false with `reason` when missing.
    template <typename F>
    bool find(const char* name, F& function, std::string& reason) const
    {
        function = reinterpret_cast<F>(dlsym(handle, name));
        if (function == nullptr)
            reason = std::string("no ") + name + " in the library";
        return function != nullptr;
    }

private:
    void* handle = nullptr;
};

}  // namespace tallisk
