// What the linked code names from the C and C++ runtimes but never calls on one thread, or
// calls only to report a domain error nobody reads; none of the headers, whose declarations
// these would have to match exactly.
extern "C" {
int pthread_mutex_init(void*, void*) { return 0; }
int pthread_mutex_destroy(void*) { return 0; }
int pthread_mutex_lock(void*) { return 0; }
int pthread_mutex_unlock(void*) { return 0; }
int pthread_cond_destroy(void*) { return 0; }
int pthread_cond_wait(void*, void*) { return 0; }
int pthread_cond_broadcast(void*) { return 0; }
int sched_yield() { return 0; }
void __mingw_raise_matherr(int, const char*, double, double, double) {}
}

namespace std {
void __throw_system_error(int) { __builtin_trap(); }
}

// The floating-point environment as the normal Windows build keeps it: its start-up leaves
// the x87 unit at 64-bit precision (fninit), the default environment is that and the
// default MXCSR. The layout is MinGW's fenv_t.
struct CompoFenv {
    unsigned char x87[28];
    unsigned int mxcsr;
};

extern "C" int fegetenv(void* environment)
{
    auto* env = static_cast<CompoFenv*>(environment);
    __asm__ volatile("fnstenv %0\n\tfldenv %0\n\tstmxcsr %1" : "=m"(env->x87), "=m"(env->mxcsr));
    return 0;
}

extern "C" int fesetenv(const void* environment)
{
    const auto* env = static_cast<const CompoFenv*>(environment);
    if (env == nullptr) {
        const unsigned int standard = 0x1F80;
        __asm__ volatile("fninit\n\tldmxcsr %0" : : "m"(standard));
    } else {
        __asm__ volatile("fldenv %0\n\tldmxcsr %1" : : "m"(env->x87), "m"(env->mxcsr));
    }
    return 0;
}
