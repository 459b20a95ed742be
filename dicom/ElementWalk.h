#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/offile.h>

#include <QtGlobal>

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

// The list walks DCMTK's parse takes to place each element it reads and to
// find the creator of each private one, followed from the tags and lengths
// the bounded stream sees, in the item each element lands in.
namespace StackBound {

// DCMTK keeps an item's elements in a list sorted by tag and places each
// one it reads by walking back from the list's end: an element read in
// order costs one step, one whose tag is lower than the item's last costs a
// step for every element it passes, and a duplicate, dropped, as many. A
// file of a few hundred kilobytes whose elements run up and then repeat a
// low tag makes the parse quadratic: 640 KB held a header read for seven
// seconds, 4 MB for minutes.
// It also finds the creator of each private element by walking, from its
// start, the list of every private creator the item has read, twice per
// element: 30 000 creators and 45 000 private elements after them, 846 KB,
// held a header read for twelve seconds.
// The read follows the items as they open and close and counts both walks
// in the item each element lands in, in the dataset's byte order. A step
// costs a few nanoseconds, an element's parse about a microsecond: the
// first WalkStepsFree steps of each element are part of its parse and are
// not counted. Real files, in tag order with a few dozen creators per item
// at most, take a few steps per element and count none (an element out of
// order walks back past at most the few hundred of its item); the budgets
// below are each under a tenth of a second of walking, and refuse the
// floods before their first second. The creator look-ups may also take
// CreatorStepsPerElement more for each element and item read, a walk that
// costs about what the element's parse does: an item of its own for each of
// tens of thousands of frames, each with a hundred creators, is then read
// whatever the frame count.
constexpr qint64 WalkStepsFree = 64;
constexpr qint64 OrderStepBudget = qint64(1) << 24;
constexpr qint64 CreatorStepBudget = qint64(1) << 24;
constexpr qint64 CreatorStepsPerElement = 256;

class ElementWalk
{
public:
    // The dataset's byte order, from its transfer syntax. Unset, it is
    // guessed from the dataset's first element, as DCMTK guesses it for a
    // file without a meta header or a syntax it knows.
    void setBigEndian(bool big) { m_order = big ? Order::Big : Order::Little; }
    // The first eight bytes read at `at` after the parse marked the stream:
    // an element's tag and the start of its length, or an item's tag and
    // length. A place already seen (bytes put back and read again) counts
    // once.
    void note(offile_off_t at, const unsigned char *bytes);
    // The first twelve bytes at `at`, after `note` took their first eight:
    // the length a long-length VR declares, or the value of a short one.
    // The meta header's group length tells where the dataset begins; an
    // element of VR UN (or an unknown VR DCMTK reads as UN) of undefined
    // length DCMTK reads as a sequence in implicit little endian, whatever
    // the dataset's byte order, up to its delimiter; one of a defined length
    // whose tag its dictionary gives VR SQ, the same up to that length (the
    // viewer turns the unknown-VR conversion on). A private tag's VR there
    // depends on its creator's name: every such value is taken for one.
    void noteLong(offile_off_t at, const unsigned char *bytes);
    // True while the elements noted are the meta header's.
    bool inMetaHeader() const { return m_inMeta; }
    // The list steps past the free ones that elements out of order took.
    qint64 orderSteps() const { return m_orderSteps; }
    // The same for the creator look-ups of private elements.
    qint64 creatorSteps() const { return m_creatorSteps; }
    // Where, from `at`, empty (0000,0000) elements would be dropped as
    // duplicates, the last element of the item being read being one: the
    // item's end, or Unbounded for an item that ends with its delimiter
    // (which is not zero); NoRun elsewhere. Only within a run: after a
    // sequence, zeros stand where an item should and are DCMTK's to judge.
    // Never in the meta header, whose read counts the bytes of the elements
    // it parsed against its group length: zeros passed over there would move
    // the dataset's first elements into it.
    static constexpr offile_off_t NoRun = -2;
    static constexpr offile_off_t Unbounded = -1;
    offile_off_t droppedZerosUntil(offile_off_t at);

private:
    enum class Order { Unknown, Little, Big };
    struct Item
    {
        offile_off_t end = -1; // -1: ends with its delimiter
        qint64 elements = 0;
        quint32 last = 0;
        quint32 highest = 0;
        bool any = false;
        bool lastZero = false;
        // Creators in the order read, and the first of each group and block:
        // from creatorsFrom on in m_creators while they are few (an item
        // of its own for each of tens of thousands of frames), in a table
        // of the item's own past that.
        qint64 creators = 0;
        size_t creatorsFrom = 0;
        std::unique_ptr<std::unordered_map<quint32, qint64>> firstCreator;
    };
    void popEnded(offile_off_t at);
    void popItem();
    // The first creator of the block in the item, -1 where it has none.
    qint64 firstCreator(const Item &item, quint32 block) const;
    void addCreator(Item &item, quint32 block);
    bool readsLittle() const { return m_inMeta || m_order != Order::Big || m_littleFrom > 0; }

    // The dataset (and the meta header before it) at the bottom.
    std::vector<Item> m_items = std::vector<Item>(1);
    std::vector<std::pair<quint32, qint64>> m_creators;
    Order m_order = Order::Unknown;
    bool m_inMeta = false;
    bool m_metaDone = false;
    // Where the meta header's group length ends it; -1 without one.
    offile_off_t m_metaEnd = -1;
    // The depth of items at which a big-endian dataset's sequence read in
    // little endian stands, until its delimiter (or m_littleEnd, where its
    // length is defined); 0 outside one.
    size_t m_littleFrom = 0;
    offile_off_t m_littleEnd = -1;
    offile_off_t m_lastAt = -1;
    offile_off_t m_lastLongAt = -1;
    qint64 m_orderSteps = 0;
    qint64 m_creatorSteps = 0;
};

} // namespace StackBound
