// Preloaded into the tool by the allocation tests: refuses allocations of chosen sizes,
// so that each allocation failure of a run can be reached on any machine.
//
// TAMRILL_TEST_REFUSE="MIN:MAX:SKIP": malloc, calloc and realloc requests of MIN to MAX
// bytes fail, except the first SKIP such requests.
#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {

struct Refusal {
    bool set = false;
    unsigned long long min = 0, max = 0, skip = 0;
};

Refusal& Rule() {
    static Refusal rule = [] {
        Refusal r;
        if (const char* text = std::getenv("TAMRILL_TEST_REFUSE")) {
            r.set = std::sscanf(text, "%llu:%llu:%llu", &r.min, &r.max, &r.skip) == 3;
        }
        return r;
    }();
    return rule;
}

bool Refuse(size_t size) {
    Refusal& r = Rule();
    if (!r.set || size < r.min || size > r.max) return false;
    if (r.skip > 0) {
        --r.skip;
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    return Refuse(size) ? nullptr : __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    return Refuse(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    return Refuse(size) ? nullptr : __libc_realloc(block, size);
}
}
