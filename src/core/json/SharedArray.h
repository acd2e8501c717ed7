#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string.h>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

// A fixed sequence of T in one heap block: a reference count and the number of elements, then
// the elements themselves. A shared vector takes two blocks (the shared state with the vector,
// then the vector's buffer); a decrypted vault holds hundreds of thousands of small arrays and
// objects, so the second one shows in both its memory and the time to build it. An empty
// sequence holds no block at all.
//
// Copies share the block until one of them changes: a change first takes a copy of a shared
// block, so copies stay independent. The count is atomic, as a shared pointer's is: values are
// built on one thread and read and dropped on another. A change makes a block of the new size
// (there is no spare room to grow into): it is meant for the occasional edit, and the size
// stays exact for the many sequences that never change.
template <class T> class SharedArray
{
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using const_reference = const T&;
    using pointer = const T*;
    using const_pointer = const T*;
    using iterator = const T*;
    using const_iterator = const T*;

    SharedArray() noexcept = default;
    SharedArray(std::initializer_list<T> elements) : SharedArray(elements.begin(), elements.end())
    {}
    // The elements of [first, last); through move iterators they are moved in. The range is
    // measured first, so that it fills one block of its exact size.
    template <std::input_iterator It, std::sentinel_for<It> End>
    requires(std::forward_iterator<It> || std::sized_sentinel_for<End, It>)
        SharedArray(It first, End last)
    {
        const auto count = std::ranges::distance(first, last);
        if (count <= 0) {
            return;
        }
        Filling filling{size_type(count)};
        for (; first != last; ++first) {
            filling.add(*first);
        }
        m_block = filling.done();
    }
    // The elements of a vector that was used to collect them, moved in.
    explicit SharedArray(std::vector<T>&& elements)
        : SharedArray(std::make_move_iterator(elements.begin()),
                      std::make_move_iterator(elements.end()))
    {}
    // count elements, the one at i made from make(i).
    template <class Make> static SharedArray generate(size_type count, Make&& make)
    {
        SharedArray result;
        if (count > 0) {
            Filling filling(count);
            for (size_type i = 0; i < count; ++i) {
                filling.add(make(i));
            }
            result.m_block = filling.done();
        }
        return result;
    }

    SharedArray(const SharedArray& other) noexcept : m_block(other.m_block)
    {
        if (m_block) {
            m_block->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    SharedArray(SharedArray&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    SharedArray& operator=(const SharedArray& other) noexcept
    {
        SharedArray(other).swap(*this);
        return *this;
    }
    SharedArray& operator=(SharedArray&& other) noexcept
    {
        SharedArray(std::move(other)).swap(*this);
        return *this;
    }
    ~SharedArray() { release(m_block); }

    void swap(SharedArray& other) noexcept { std::swap(m_block, other.m_block); }

    const T* data() const noexcept { return m_block ? m_block->elements() : nullptr; }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept
    {
        return m_block ? m_block->elements() + m_block->size : nullptr;
    }
    size_type size() const noexcept { return m_block ? m_block->size : 0; }
    bool empty() const noexcept { return !m_block; }
    const T& operator[](size_type i) const { return data()[i]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return end()[-1]; }

    // The element at i, to be changed in place.
    T& mutableAt(size_type i)
    {
        if (!isOwn()) {
            replace(generate(size(), [this](size_type k) -> const T& { return (*this)[k]; }));
        }
        return m_block->elements()[i];
    }

    // value placed before the element at i (at the end when i is size()).
    void insert(size_type i, T value)
    {
        const size_type count = size();
        // The old elements move over when no other copy sees them; else they are copied, and
        // the old block is left as it was should a copy throw.
        const bool own = isOwn();
        T* const old = m_block ? m_block->elements() : nullptr;
        Filling filling(count + 1);
        const auto take = [&](size_type k) {
            if (own) {
                filling.add(std::move(old[k]));
            } else {
                filling.add(std::as_const(old[k]));
            }
        };
        for (size_type k = 0; k < i; ++k) {
            take(k);
        }
        filling.add(std::move(value));
        for (size_type k = i; k < count; ++k) {
            take(k);
        }
        adopt(filling.done());
    }

    // Removes the element at i.
    void erase(size_type i)
    {
        const size_type count = size();
        if (count == 1) {
            release(std::exchange(m_block, nullptr));
            return;
        }
        if (isOwn()) {
            T* const elements = m_block->elements();
            std::move(elements + i + 1, elements + count, elements + i);
            std::destroy_at(elements + count - 1);
            explicit_bzero(static_cast<void*>(elements + count - 1), sizeof(T));
            --m_block->size;
            return;
        }
        replace(generate(
            count - 1, [this, i](size_type k) -> const T& { return (*this)[k < i ? k : k + 1]; }));
    }

    friend bool operator==(const SharedArray& a, const SharedArray& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    struct Block
    {
        Block() : refs(1), size(0) {}

        T* elements() noexcept
        {
            return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(this) + offset());
        }
        const T* elements() const noexcept
        {
            return reinterpret_cast<const T*>(reinterpret_cast<const std::byte*>(this) + offset());
        }

        std::atomic<uint32_t> refs;
        uint32_t size; // elements made so far, while the block is being filled
    };

    static constexpr size_type offset()
    {
        return (sizeof(Block) + alignof(T) - 1) / alignof(T) * alignof(T);
    }

    static constexpr size_type maxSize()
    {
        return std::min<size_type>(std::numeric_limits<uint32_t>::max(),
                                   (std::numeric_limits<size_type>::max() - offset()) / sizeof(T));
    }

    // Fills a new block in order. Should making an element throw, the ones made are destroyed
    // and the block is given back.
    class Filling
    {
    public:
        explicit Filling(size_type count)
        {
            static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
            static_assert(std::is_nothrow_move_constructible_v<T> &&
                          std::is_nothrow_move_assignable_v<T>);
            if (count > maxSize()) {
                throw std::length_error("SharedArray: too many elements");
            }
            // Raw storage: the header and the elements are made in it one by one.
            void* const storage = ::operator new(offset() + count * sizeof(T));
            m_block = ::new (storage) Block();
        }
        ~Filling()
        {
            if (m_block) {
                destroy(m_block);
            }
        }
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;

        template <class Arg> void add(Arg&& arg)
        {
            std::construct_at(m_block->elements() + m_block->size, std::forward<Arg>(arg));
            ++m_block->size;
        }
        Block* done() { return std::exchange(m_block, nullptr); }

    private:
        Block* m_block = nullptr;
    };

    // True when no other copy shares the block (or there is none).
    bool isOwn() const noexcept
    {
        return !m_block || m_block->refs.load(std::memory_order_acquire) == 1;
    }

    void replace(SharedArray&& other) noexcept { SharedArray(std::move(other)).swap(*this); }
    void adopt(Block* block) noexcept { release(std::exchange(m_block, block)); }

    static void release(Block* block) noexcept
    {
        if (!block) {
            return;
        }
        // The last copy (the usual case for a parsed value) needs no atomic write: no other
        // copy is left that could change the count meanwhile.
        if (block->refs.load(std::memory_order_acquire) == 1 ||
            block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy(block);
        }
    }

    // The block is overwritten with zeros before it goes back to the heap, in one pass: the
    // elements are the decrypted content of the vault (numbers sit in the block itself).
    static void destroy(Block* block) noexcept
    {
        const size_type size = block->size;
        std::destroy_n(block->elements(), size);
        block->~Block();
        explicit_bzero(block, offset() + size * sizeof(T));
        ::operator delete(block);
    }

    Block* m_block = nullptr;
};

} // namespace ostrel
