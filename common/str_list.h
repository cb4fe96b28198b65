// A singly linked list of data pointers. The list does not own the data
// unless its user says so (str_list_free with a release routine).
#pragma once

struct str_list {
    str_list *next;
    char *data;
};

void str_list_append(str_list **head, char *data);
void str_list_push(str_list **head, char *data);
char *str_list_pop(str_list **head);
void str_list_remove(str_list **head, str_list *node);
void str_list_free(str_list **head, void (*release)(void *) = nullptr);
