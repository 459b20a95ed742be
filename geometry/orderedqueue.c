/*
 * Keeps nodes ordered by a double key in a height-balanced tree and hangs nodes of equal key in a
 * chain off the tree node, so duplicates need no rebalancing. insertOrderedQueue takes an entry
 * from the pool and links it; removeOrderedQueueNode unlinks it and hands the entry back. Both
 * directions walk up the parent links adjusting balances and repair a balance of 2 or -2 by
 * rotation. Unlinking moves nodes and copies no key or payload, so pointers to the remaining nodes
 * stay valid.
 */
#include "orderedqueue.h"

#include <stdlib.h>

/* The zeroed allocation leaves root null, which is the empty tree. If the pool cannot be set up,
   the queue itself is released again, so a failure leaves nothing behind. */
OrderedQueue *createOrderedQueue(int32_t nodesPerBlock)
{
    OrderedQueue *queue = (OrderedQueue *)calloc(1, sizeof(OrderedQueue));
    if (!queue)
        return NULL;
    if (!initBlockPool(&queue->pool, (int32_t)sizeof(OrderedQueueNode), nodesPerBlock)) {
        free(queue);
        return NULL;
    }
    return queue;
}

/* Does not walk the tree: the nodes are pool entries. Payloads are left to the caller. */
void freeOrderedQueue(OrderedQueue *queue)
{
    if (!queue)
        return;
    releaseBlockPool(&queue->pool);
    free(queue);
}

OrderedQueueNode *insertOrderedQueue(OrderedQueue *queue, double key, void *payload)
{
    OrderedQueueNode *node = (OrderedQueueNode *)allocBlockPoolEntry(&queue->pool);
    if (!node)
        return NULL;
    node->key = key;
    node->payload = payload;
    return insertOrderedQueueNode(&queue->root, node);
}

void removeOrderedQueueNode(OrderedQueue *queue, OrderedQueueNode *node)
{
    /* Unlinking reads and clears the node's links, so it has to come before the entry goes back to
       the pool. */
    unlinkOrderedQueueNode(&queue->root, node);
    freeBlockPoolEntry(&queue->pool, node);
}

/* Gives -1 for the root and also for a chain member, whose parent is the node before it in the
   chain and reaches it through next. */
int orderedQueueNodeSide(const OrderedQueueNode *node)
{
    const OrderedQueueNode *parent = node->parent;
    if (!parent)
        return -1;
    if (parent->left == node)
        return 0;
    if (parent->right == node)
        return 1;
    return -1;
}

/* Returns the address of the link, not its value, so the caller can redirect it in place. */
OrderedQueueNode **orderedQueueLinkTo(OrderedQueueNode *holder, const OrderedQueueNode *node)
{
    if (holder->left == node)
        return &holder->left;
    if (holder->right == node)
        return &holder->right;
    if (holder->next == node)
        return &holder->next;
    return NULL;
}

/* The slot that holds a tree node: its parent's child link or the root. */
static OrderedQueueNode **treeSlot(OrderedQueueNode **root, OrderedQueueNode *node)
{
    if (!node->parent)
        return root;
    return node->parent->left == node ? &node->parent->left : &node->parent->right;
}

/* Balances follow the general rule for any heights, so the same rotation
 * serves single and double rotations, insertion and removal. */
OrderedQueueNode *rotateOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node, int side)
{
    /* The slot must be found before any link changes, since it is read from the node's old parent. */
    OrderedQueueNode **slot = treeSlot(root, node);
    OrderedQueueNode *child;
    if (side == 0) {
        child = node->right;
        node->right = child->left;
        if (child->left)
            child->left->parent = node;
        child->left = node;
        /* The node's new balance comes first because the child's formula uses it. With node 2 and
           child 1, the node gets 2 - 1 - 1 = 0 and the child 1 - 1 + 0 = 0. With node 2 and child
           0, which a removal can produce, they end at 1 and -1. */
        node->balance = node->balance - 1 - (child->balance > 0 ? child->balance : 0);
        child->balance = child->balance - 1 + (node->balance < 0 ? node->balance : 0);
    } else {
        child = node->left;
        node->left = child->right;
        if (child->right)
            child->right->parent = node;
        child->right = node;
        node->balance = node->balance + 1 - (child->balance < 0 ? child->balance : 0);
        child->balance = child->balance + 1 + (node->balance > 0 ? node->balance : 0);
    }
    child->parent = node->parent;
    node->parent = child;
    *slot = child;
    return child;
}

/* Restores a node of balance +-2; the new root of its subtree. */
static OrderedQueueNode *rebalanceNode(OrderedQueueNode **root, OrderedQueueNode *node)
{
    if (node->balance > 1) {
        /* A right child leaning left is first rotated right so that the left rotation at node can
           level the subtree. Keys inserted as 1, 3, 2 take this path and end with 2 on top. A
           child of balance 0 needs only the single rotation. */
        if (node->right->balance < 0)
            rotateOrderedQueueNode(root, node->right, 1);
        return rotateOrderedQueueNode(root, node, 0);
    }
    if (node->left->balance > 0)
        rotateOrderedQueueNode(root, node->left, 0);
    return rotateOrderedQueueNode(root, node, 1);
}

OrderedQueueNode *insertOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node)
{
    node->left = node->right = node->parent = node->next = NULL;
    node->balance = 0;
    OrderedQueueNode *parent = NULL;
    OrderedQueueNode *at = *root;
    int side = 0;
    while (at) {
        if (at->key > node->key) {
            parent = at;
            side = 0;
            at = at->left;
        } else if (at->key < node->key) {
            /* A NaN key fails both comparisons at the root, so in a tree that is not empty it
               joins the root's chain. */
            parent = at;
            side = 1;
            at = at->right;
        } else {
            /* Equal or unordered (NaN): the chain, newest right after the
             * tree node; the tree itself does not change. */
            node->next = at->next;
            node->parent = at;
            if (at->next)
                at->next->parent = node;
            at->next = node;
            return node;
        }
    }
    node->parent = parent;
    if (!parent) {
        *root = node;
        return node;
    }
    if (side == 0)
        parent->left = node;
    else
        parent->right = node;
    OrderedQueueNode *child = node;
    while (parent) {
        /* The subtree holding the new node grew by one level. A balance of 0 means the shorter
           side caught up and the height above is unchanged; 1 or -1 means this subtree grew too,
           so the walk goes on. */
        parent->balance += parent->left == child ? -1 : 1;
        if (parent->balance == 0)
            break;
        if (parent->balance > 1 || parent->balance < -1) {
            /* After an insertion the rotation restores the subtree's former height, so no ancestor
               needs a change. Keys 1, 2, 3 bring node 1 to balance 2, and one left rotation puts 2
               on top. */
            rebalanceNode(root, parent);
            break;
        }
        child = parent;
        parent = parent->parent;
    }
    return node;
}

/* After the subtree on one side of node lost one level of height. */
static void rebalanceAfterRemoval(OrderedQueueNode **root, OrderedQueueNode *node, int shrunkSide)
{
    while (node) {
        node->balance += shrunkSide == 0 ? 1 : -1;
        /* The other side was level before and still holds the height, so nothing above changes. */
        if (node->balance == 1 || node->balance == -1)
            return;
        if (node->balance != 0) {
            node = rebalanceNode(root, node);
            /* A rotated subtree whose root is not level kept its old height. Level means it lost a
               level, and the loss passes to the parent. */
            if (node->balance != 0)
                return;
        }
        OrderedQueueNode *parent = node->parent;
        if (!parent)
            return;
        shrunkSide = parent->left == node ? 0 : 1;
        node = parent;
    }
}

void unlinkOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node)
{
    OrderedQueueNode *parent = node->parent;
    /* This test must come first: a chain member's parent is no tree parent, and treeSlot would
       take its right link as the slot. */
    if (parent && parent->next == node) {
        /* A chain member. */
        parent->next = node->next;
        if (node->next)
            node->next->parent = parent;
        node->next = node->parent = NULL;
        return;
    }
    OrderedQueueNode **slot = treeSlot(root, node);
    if (node->next) {
        /* The chain's first member takes the tree node's place unchanged. */
        OrderedQueueNode *heir = node->next;
        heir->left = node->left;
        heir->right = node->right;
        heir->parent = parent;
        heir->balance = node->balance;
        if (heir->left)
            heir->left->parent = heir;
        if (heir->right)
            heir->right->parent = heir;
        *slot = heir;
        node->left = node->right = node->parent = node->next = NULL;
        return;
    }
    if (node->left && node->right) {
        /* The successor is the smallest node of the right subtree, so it has no left child. Its
           own chain travels with it, as next is not touched. */
        OrderedQueueNode *successor = node->right;
        while (successor->left)
            successor = successor->left;
        OrderedQueueNode *start;
        int shrunkSide;
        if (successor == node->right) {
            /* Here the successor keeps its right subtree, which is one level lower than the one it
               now heads, so balancing starts at the successor itself. */
            start = successor;
            shrunkSide = 1;
        } else {
            start = successor->parent;
            shrunkSide = 0;
            start->left = successor->right;
            if (successor->right)
                successor->right->parent = start;
            successor->right = node->right;
            node->right->parent = successor;
        }
        successor->left = node->left;
        node->left->parent = successor;
        successor->parent = parent;
        /* The successor takes over the old balance before the walk, which may start at it or pass
           through it. */
        successor->balance = node->balance;
        *slot = successor;
        rebalanceAfterRemoval(root, start, shrunkSide);
    } else {
        OrderedQueueNode *child = node->left ? node->left : node->right;
        int side = parent ? (parent->left == node ? 0 : 1) : 0;
        *slot = child;
        if (child)
            child->parent = parent;
        if (parent)
            rebalanceAfterRemoval(root, parent, side);
    }
    node->left = node->right = node->parent = node->next = NULL;
}

OrderedQueueNode *orderedQueueFirst(OrderedQueueNode *root)
{
    if (!root)
        return NULL;
    while (root->left)
        root = root->left;
    return root;
}

OrderedQueueNode *orderedQueueLast(OrderedQueueNode *root)
{
    if (!root)
        return NULL;
    while (root->right)
        root = root->right;
    return root;
}
