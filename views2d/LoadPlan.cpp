/*
 * Works out which images to visit first and how many of them fit in memory, from plain numbers and
 * without any state.
 */
#include "LoadPlan.h"

#include <algorithm>

QVector<int> outwardOrder(int count, int focus)
{
    QVector<int> order;
    if (count <= 0)
        return order;
    focus = std::clamp(focus, 0, count - 1);
    order.reserve(count);
    order.append(focus);
    // With count 5 and focus 1 this gives 1, 2, 0, 3, 4; past one end, only the other side goes
    // on.
    for (int distance = 1; order.size() < count; ++distance) {
        if (focus + distance < count)
            order.append(focus + distance);
        if (focus - distance >= 0)
            order.append(focus - distance);
    }
    return order;
}

int itemsWithinBudget(const QVector<qint64> &bytesInOrder, qint64 available)
{
    if (bytesInOrder.isEmpty())
        return 0;
    qint64 sum = bytesInOrder.first();
    int count = 1;
    // Comparing with what is left, rather than adding first, cannot overflow when available is the
    // largest qint64.
    while (count < bytesInOrder.size() && bytesInOrder.at(count) <= available - sum) {
        sum += bytesInOrder.at(count);
        ++count;
    }
    return count;
}
