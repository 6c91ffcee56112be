// The virtual slot order of the exported classes, which hosts built against
// the headers call by position: fakes derived from each class are called
// through their raw virtual tables in the order the Itanium C++ ABI lays
// them out (the two destructor entries first, then every virtual function in
// declaration order), and each override records that it ran. Reordering a
// header's virtual functions moves them to other slots and fails here.
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "CFZImage.h"
#include "CFZImageBlockMatch.h"
#include "CFZLocalImage.h"

namespace {

// Drives objects through raw virtual table entries and identifies the function that answered by
// the name it leaves in this string. Each test pairs a fake, whose overrides do nothing but store
// their name, with a list of calls in the expected order. expectSlots walks that list, clearing
// the string before each call and comparing afterwards, then exercises the two destructor entries
// on separate objects. Because the string is shared by all the fakes, it must be cleared before a
// call and read before another fake is destroyed.
std::string ran;

/// Calls the function in virtual slot `slot` of `object` as the ABI does:
/// the object's address first, then the arguments.
template <class Result, class... Args>
Result callSlot(void* object, int slot, Args... args)
{
    // The first word of a polymorphic object here is the pointer to its virtual table, so object
    // must be the address of the whole fake, not of something inside it.
    void** table = *static_cast<void***>(object);
    using Function = Result (*)(void*, Args...);
    // The cast bypasses conversions: the argument types deduced at the call must be exactly those
    // of the override. 1.0 travels as a double and 1 as an int, and a reference parameter needs an
    // address.
    return reinterpret_cast<Function>(table[slot])(object, args...);
}

struct Slot {
    // Must match the text stored by the override, letter for letter, since the two are compared.
    const char* name;
    // Receives the slot number rather than holding it, so the position in the list alone decides
    // which entry is called.
    std::function<void(void* object, int slot)> call;
};

/// Calls each slot after the destructors and expects its override to run;
/// then the complete and the deleting destructor.
template <class Fake>
void expectSlots(const std::vector<Slot>& slots)
{
    Fake fake;
    for (size_t k = 0; k < slots.size(); ++k) {
        SCOPED_TRACE(slots[k].name);
        ran.clear();
        // Entries 0 and 1 are the destructors, so list position 0 is slot 2.
        slots[k].call(&fake, int(k) + 2);
        EXPECT_EQ(ran, slots[k].name) << "slot " << k + 2;
    }
    // The complete destructor ends the object without freeing its memory. Raw storage suits that:
    // nothing destroys the fake a second time when the function returns.
    std::aligned_storage_t<sizeof(Fake), alignof(Fake)> storage;
    void* placed = new (&storage) Fake;
    ran.clear();
    callSlot<void>(placed, 0);
    EXPECT_EQ(ran, "~") << "complete destructor";
    // The deleting destructor both destroys and frees, so this object must come from new and needs
    // no delete afterwards.
    void* allocated = new Fake;
    ran.clear();
    callSlot<void>(allocated, 1);
    EXPECT_EQ(ran, "~") << "deleting destructor";
}

// The order of the overrides in a fake has no effect: an override takes the slot its base class
// gave the function. A changed signature in the header stops the fake from compiling, because of
// override.
class FakeImage final : public CFZImage {
public:
    ~FakeImage() override { ran = "~"; }
    // The comma operator stores the name first and then yields the return value; the other
    // overrides with results use the same form.
    bool open(const char*, double) override { return ran = "open", true; }
    void close() override { ran = "close"; }
    // Overloads store distinct names, otherwise swapping the double and int versions in the header
    // would go unnoticed.
    void readLocalImage(CFZLocalImage*, double, double) override { ran = "readLocalImage double"; }
    void readLocalImage(CFZLocalImage*, int, int) override { ran = "readLocalImage int"; }
    CFZLocalImage* getLocalImage(double, double, int, int) override
    {
        return ran = "getLocalImage double", nullptr;
    }
    CFZLocalImage* getLocalImage(int, int, int, int) override
    {
        return ran = "getLocalImage int", nullptr;
    }
    void readLocalImageAt(CFZLocalImage*, double, double) override
    {
        ran = "readLocalImageAt double";
    }
    void readLocalImageAt(CFZLocalImage*, int, int) override { ran = "readLocalImageAt int"; }
    CFZLocalImage* getLocalImageAt(double, double, int, int) override
    {
        return ran = "getLocalImageAt double", nullptr;
    }
    CFZLocalImage* getLocalImageAt(int, int, int, int) override
    {
        return ran = "getLocalImageAt int", nullptr;
    }
    void readRotatedLocalImage(CFZLocalImage*, double, double, double) override
    {
        ran = "readRotatedLocalImage";
    }
    CFZLocalImage* getRotatedLocalImage(double, double, double, int, int) override
    {
        return ran = "getRotatedLocalImage", nullptr;
    }
    int getWidth() override { return ran = "getWidth", 0; }
    int getHeight() override { return ran = "getHeight", 0; }
};

TEST(SlotOrder, CFZImage)
{
    using L = CFZLocalImage*;
    // The list follows the header's declaration order, and a function inserted there needs its
    // entry at the same place here. Position k calls slot k + 2, so getHeight, the fourteenth
    // entry, is slot 15. L() is a null window pointer, which is enough because the fakes ignore
    // their arguments.
    expectSlots<FakeImage>({
        {"open", [](void* o, int k) { callSlot<bool>(o, k, "raster.tif", 2.0); }},
        {"close", [](void* o, int k) { callSlot<void>(o, k); }},
        {"readLocalImage double", [](void* o, int k) { callSlot<void>(o, k, L(), 1.0, 2.0); }},
        {"readLocalImage int", [](void* o, int k) { callSlot<void>(o, k, L(), 1, 2); }},
        {"getLocalImage double", [](void* o, int k) { callSlot<L>(o, k, 1.0, 2.0, 8, 8); }},
        {"getLocalImage int", [](void* o, int k) { callSlot<L>(o, k, 1, 2, 8, 8); }},
        {"readLocalImageAt double", [](void* o, int k) { callSlot<void>(o, k, L(), 1.0, 2.0); }},
        {"readLocalImageAt int", [](void* o, int k) { callSlot<void>(o, k, L(), 1, 2); }},
        {"getLocalImageAt double", [](void* o, int k) { callSlot<L>(o, k, 1.0, 2.0, 8, 8); }},
        {"getLocalImageAt int", [](void* o, int k) { callSlot<L>(o, k, 1, 2, 8, 8); }},
        {"readRotatedLocalImage",
         [](void* o, int k) { callSlot<void>(o, k, L(), 1.0, 2.0, 0.5); }},
        {"getRotatedLocalImage", [](void* o, int k) { callSlot<L>(o, k, 1.0, 2.0, 0.5, 8, 8); }},
        {"getWidth", [](void* o, int k) { callSlot<int>(o, k); }},
        {"getHeight", [](void* o, int k) { callSlot<int>(o, k); }},
    });
}

// The window class's fake. Its reference parameters are ignored too, so the variables passed by
// the test keep their values.
class FakeLocalImage final : public CFZLocalImage {
public:
    ~FakeLocalImage() override { ran = "~"; }
    void setSize(int, int, int, int) override { ran = "setSize"; }
    void setGeometry(double, double, double, double) override { ran = "setGeometry"; }
    IplImage* getImage() override { return ran = "getImage", nullptr; }
    void getSize(int&, int&) override { ran = "getSize"; }
    void getImageSize(int&, int&) override { ran = "getImageSize"; }
    void setImage(IplImage*) override { ran = "setImage"; }
    void copyImage(IplImage*) override { ran = "copyImage"; }
    void localToGlobal(std::vector<POINT_ITEM>&) override { ran = "localToGlobal points"; }
    void localToGlobal(double&, double&) override { ran = "localToGlobal point"; }
    void globalToLocal(double&, double&) override { ran = "globalToLocal"; }
    void resample(CFZLocalImage*, double, double, double) override { ran = "resample"; }
    void rotate(CFZLocalImage*, double) override { ran = "rotate"; }
    CFZLocalImage* createRotated(int, int, double) override
    {
        return ran = "createRotated", nullptr;
    }
    double correlate(CFZLocalImage*) override { return ran = "correlate", 0.0; }
    void prepareCorrelation() override { ran = "prepareCorrelation"; }
    double getSumOfSquares() override { return ran = "getSumOfSquares", 0.0; }
    // Returns a reference, so unlike the pointer results it needs a real object behind it.
    std::vector<char>& getPattern() override { return ran = "getPattern", pattern; }

private:
    // Gives getPattern something to refer to, and is destroyed with the fake through either
    // destructor slot.
    std::vector<char> pattern;
};

TEST(SlotOrder, CFZLocalImage)
{
    using L = CFZLocalImage*;
    // Static, so that the lambdas below can take their addresses without capturing anything.
    static int w = 0, h = 0;
    static double x = 0, y = 0;
    static std::vector<POINT_ITEM> points;
    // Where an override takes a reference, the call passes a pointer, because that is how the ABI
    // passes references; getPattern's returned reference is likewise received as a pointer. The
    // seventeen entries cover slots 2 to 18.
    expectSlots<FakeLocalImage>({
        {"setSize", [](void* o, int k) { callSlot<void>(o, k, 1, 2, 3, 4); }},
        {"setGeometry", [](void* o, int k) { callSlot<void>(o, k, 1.0, 2.0, 3.0, 4.0); }},
        {"getImage", [](void* o, int k) { callSlot<IplImage*>(o, k); }},
        {"getSize", [](void* o, int k) { callSlot<void>(o, k, &w, &h); }},
        {"getImageSize", [](void* o, int k) { callSlot<void>(o, k, &w, &h); }},
        {"setImage", [](void* o, int k) { callSlot<void>(o, k, static_cast<IplImage*>(nullptr)); }},
        {"copyImage", [](void* o, int k) { callSlot<void>(o, k, static_cast<IplImage*>(nullptr)); }},
        {"localToGlobal points", [](void* o, int k) { callSlot<void>(o, k, &points); }},
        {"localToGlobal point", [](void* o, int k) { callSlot<void>(o, k, &x, &y); }},
        {"globalToLocal", [](void* o, int k) { callSlot<void>(o, k, &x, &y); }},
        {"resample", [](void* o, int k) { callSlot<void>(o, k, L(), 1.0, 2.0, 0.5); }},
        {"rotate", [](void* o, int k) { callSlot<void>(o, k, L(), 0.5); }},
        {"createRotated", [](void* o, int k) { callSlot<L>(o, k, 8, 8, 0.5); }},
        {"correlate", [](void* o, int k) { callSlot<double>(o, k, L()); }},
        {"prepareCorrelation", [](void* o, int k) { callSlot<void>(o, k); }},
        {"getSumOfSquares", [](void* o, int k) { callSlot<double>(o, k); }},
        {"getPattern", [](void* o, int k) { callSlot<std::vector<char>*>(o, k); }},
    });
}

// The matcher's fake, with only three functions after the destructors.
class FakeMatcher final : public CFZImageBlockMatch {
public:
    ~FakeMatcher() override { ran = "~"; }
    void match(CFZLocalImage*, CFZLocalImage*, MATCH_POINT&, bool) override { ran = "match"; }
    double getThreshold() override { return ran = "getThreshold", 0.0; }
    void setThreshold(double) override { ran = "setThreshold"; }
};

TEST(SlotOrder, CFZImageBlockMatch)
{
    using L = CFZLocalImage*;
    // Stands behind the reference parameter of match; its address is what the call hands over.
    static MATCH_POINT result{};
    // match is slot 2, getThreshold slot 3 and setThreshold slot 4. The literal true is passed as
    // a bool and 0.5 as a double, as the overrides declare them.
    expectSlots<FakeMatcher>({
        {"match", [](void* o, int k) { callSlot<void>(o, k, L(), L(), &result, true); }},
        {"getThreshold", [](void* o, int k) { callSlot<double>(o, k); }},
        {"setThreshold", [](void* o, int k) { callSlot<void>(o, k, 0.5); }},
    });
}

}  // namespace
