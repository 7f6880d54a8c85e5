// An owning reference to a Python object.
#pragma once

#include "python/compat.hpp"

namespace vovudiza::py {

// Owns one reference. The constructor adopts a new reference, the destructor releases it and moves
// hand it over; copying is deleted, so no reference is released twice.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* owned) : ptr_(owned) {}
    // For borrowed pointers; a null pointer gives an empty Ref.
    static Ref borrow(PyObject* borrowed) {
        Py_XINCREF(borrowed);
        return Ref(borrowed);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(ptr_);
            ptr_ = other.ptr_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(ptr_); }

    PyObject* get() const { return ptr_; }
    // The caller now owns the reference and must release it.
    PyObject* release() {
        PyObject* p = ptr_;
        ptr_ = nullptr;
        return p;
    }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    PyObject* ptr_ = nullptr;
};

}  // namespace vovudiza::py
