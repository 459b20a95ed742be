/* A priority queue on double keys: an AVL tree with parent links in which
 * nodes of an equal key do not enter the tree but hang in a chain below the
 * tree node of that key. Nodes come from a block pool. */
#ifndef GEOMETRY_ORDEREDQUEUE_H
#define GEOMETRY_ORDEREDQUEUE_H

#include "memory.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OrderedQueueNode {
    double key;
    struct OrderedQueueNode *left;
    struct OrderedQueueNode *right;
    struct OrderedQueueNode *parent;   /* for a chain member, the node before it */
    struct OrderedQueueNode *next;     /* next node of the same key */
    void *payload;
    int32_t balance;                   /* height(right) - height(left) */
} OrderedQueueNode;

typedef struct OrderedQueue {
    OrderedQueueNode *root;
    BlockPool pool;
} OrderedQueue;

/* An empty queue, or null. */
OrderedQueue *createOrderedQueue(int32_t nodesPerBlock);
/* Null allowed. */
void freeOrderedQueue(OrderedQueue *queue);
/* The new node, or null when the pool is out of memory. */
OrderedQueueNode *insertOrderedQueue(OrderedQueue *queue, double key, void *payload);
/* Unlinks the node and gives it back to the pool. */
void removeOrderedQueueNode(OrderedQueue *queue, OrderedQueueNode *node);

/* Links a node whose key and payload are set into the tree at *root. */
OrderedQueueNode *insertOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node);
/* Unlinks the node; the caller keeps it. */
void unlinkOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node);
/* The node of smallest key (a tree node, the oldest of its key), or null. */
OrderedQueueNode *orderedQueueFirst(OrderedQueueNode *root);
OrderedQueueNode *orderedQueueLast(OrderedQueueNode *root);

/* 0 when the node is its parent's left child, 1 right, -1 neither. */
int orderedQueueNodeSide(const OrderedQueueNode *node);
/* The link field (left, right or next) of holder that points at node, or null. */
OrderedQueueNode **orderedQueueLinkTo(OrderedQueueNode *holder, const OrderedQueueNode *node);
/* A single rotation at node towards side 0 (left) or 1 (right); the new
 * subtree root. Balances are not changed. */
OrderedQueueNode *rotateOrderedQueueNode(OrderedQueueNode **root, OrderedQueueNode *node, int side);

#ifdef __cplusplus
}
#endif

#endif /* GEOMETRY_ORDEREDQUEUE_H */
