/* Prints the scale GTK 3 draws a window at on this display and in this environment (gdk_window_get_scale_factor):
   what a GTK program, the editor's web view among them, makes of the desktop's announcement. */
#include <gtk/gtk.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv))
    {
        fprintf(stderr, "no display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_realize(window);
    printf("%d\n", gdk_window_get_scale_factor(gtk_widget_get_window(window)));
    return 0;
}
