#include "common/common.h"

#include <cstdlib>

void str_list_append(str_list **head, char *data)
{
    while (*head)
        head = &(*head)->next;
    *head = static_cast<str_list *>(xzalloc(sizeof(str_list)));
    (*head)->data = data;
}

void str_list_push(str_list **head, char *data)
{
    auto *n = static_cast<str_list *>(xmalloc(sizeof(str_list)));
    n->next = *head;
    n->data = data;
    *head = n;
}

char *str_list_pop(str_list **head)
{
    str_list *n = *head;
    if (!n)
        return nullptr;
    char *data = n->data;
    *head = n->next;
    free(n);
    return data;
}

void str_list_remove(str_list **head, str_list *node)
{
    for (; *head; head = &(*head)->next)
        if (*head == node) {
            *head = node->next;
            return;
        }
}

void str_list_free(str_list **head, void (*release)(void *))
{
    while (*head) {
        char *data = str_list_pop(head);
        if (release)
            release(data);
    }
}
