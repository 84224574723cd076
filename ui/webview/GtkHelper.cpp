/*
  ==============================================================================

   This file is part of the JUCE framework.
   Copyright (c) Raw Material Software Limited

   JUCE is an open source framework subject to commercial or open source
   licensing.

   By downloading, installing, or using the JUCE framework, or combining the
   JUCE framework with any other source code, object code, content or any other
   copyrightable work, you agree to the terms of the JUCE End User Licence
   Agreement, and all incorporated terms including the JUCE Privacy Policy and
   the JUCE Website Terms of Service, as applicable, which will bind you. If you
   do not agree to the terms of these agreements, we will not license the JUCE
   framework to you, and you must discontinue the installation or download
   process and cease use of the JUCE framework.

   JUCE End User Licence Agreement: https://juce.com/legal/juce-8-licence/
   JUCE Privacy Policy: https://juce.com/juce-privacy-policy
   JUCE Website Terms of Service: https://juce.com/juce-website-terms-of-service/

   Or:

   You may also use this code under the terms of the AGPLv3:
   https://www.gnu.org/licenses/agpl-3.0.en.html

   THE JUCE FRAMEWORK IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL
   WARRANTIES, WHETHER EXPRESSED OR IMPLIED, INCLUDING WARRANTY OF
   MERCHANTABILITY OR FITNESS FOR A PARTICULAR PURPOSE, ARE DISCLAIMED.

  ==============================================================================
*/

/*  The web view's helper process, begun as the child-process part of JUCE 8.0.6's
    juce_gui_extra/native/juce_WebBrowserComponent_linux.cpp: GTK, WebKitGTK (loaded at run time, so that a host
    without it runs and the editor says so), one plug window and web view for each editor of the host process, and
    the keys and zoom of each (HostKeyForwarder.cpp, PageZoom.cpp). It is our own translation unit, built with the
    plug-in's shared code under our warnings; the helper program (WebViewHelperProgram.cpp) runs it from the module.
    The code stays in namespace juce, as it began there: X11's type names (Time, Font, Window) would otherwise meet
    JUCE's in unqualified lookup. */

#include "ui/webview/GtkHelper.h"

#include "ui/webview/HelperProcess.h"
#include "ui/webview/HostKeyForwarder.h"
#include "ui/webview/PageZoom.h"
#include "ui/webview/ViewMessages.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

// This type isn't in the headers until v2.36
#if !WEBKIT_CHECK_VERSION(2, 36, 0)
struct WebKitURISchemeResponse;
#endif

namespace juce
{
namespace
{

using ostrevane::webview::CommandReceiver;
using ostrevane::webview::InitialisationData;
using ostrevane::webview::webEngineMissingExitCode;

template <typename Type> Type defaultValueOf()
{
    return {};
}

template <> void defaultValueOf<void>() {}

// A pointer to a function of the web engine's libraries, looked up when they load; until then (or when a library
// lacks it) it does nothing and returns a default value.
#define OSTREVANE_WEBKIT_FUNCTION(functionName, objectName, args, returnType)                                          \
    returnType(*objectName) args = [] args -> returnType { return defaultValueOf<returnType>(); };

//==============================================================================
class WebKitSymbols final : public DeletedAtShutdown
{
public:
    //==============================================================================
    bool isWebKitAvailable() const noexcept { return webKitIsAvailable; }

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_new, juce_webkit_settings_new, (), WebKitSettings*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_set_hardware_acceleration_policy,
                              juce_webkit_settings_set_hardware_acceleration_policy, (WebKitSettings*, int), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_set_user_agent, juce_webkit_settings_set_user_agent,
                              (WebKitSettings*, const gchar*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_new_with_settings, juce_webkit_web_view_new_with_settings,
                              (WebKitSettings*), GtkWidget*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_load_uri, juce_webkit_web_view_load_uri, (WebKitWebView*, const gchar*),
                              void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_set_zoom_level, juce_webkit_web_view_set_zoom_level,
                              (WebKitWebView*, gdouble), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_set_background_color, juce_webkit_web_view_set_background_color,
                              (WebKitWebView*, const GdkRGBA*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_policy_decision_use, juce_webkit_policy_decision_use, (WebKitPolicyDecision*),
                              void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_policy_decision_ignore, juce_webkit_policy_decision_ignore,
                              (WebKitPolicyDecision*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_go_back, juce_webkit_web_view_go_back, (WebKitWebView*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_go_forward, juce_webkit_web_view_go_forward, (WebKitWebView*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_reload, juce_webkit_web_view_reload, (WebKitWebView*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_stop_loading, juce_webkit_web_view_stop_loading, (WebKitWebView*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_request_get_uri, juce_webkit_uri_request_get_uri, (WebKitURIRequest*),
                              const gchar*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_navigation_action_get_request, juce_webkit_navigation_action_get_request,
                              (WebKitNavigationAction*), WebKitURIRequest*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_navigation_policy_decision_get_frame_name,
                              juce_webkit_navigation_policy_decision_get_frame_name, (WebKitNavigationPolicyDecision*),
                              const gchar*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_navigation_policy_decision_get_navigation_action,
                              juce_webkit_navigation_policy_decision_get_navigation_action,
                              (WebKitNavigationPolicyDecision*), WebKitNavigationAction*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_get_uri, juce_webkit_web_view_get_uri, (WebKitWebView*), const gchar*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_run_javascript, juce_webkit_web_view_run_javascript,
                              (WebKitWebView*, const gchar*, GCancellable*, GAsyncReadyCallback, gpointer), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_javascript_result_unref, juce_webkit_javascript_result_unref,
                              (WebKitJavascriptResult*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_run_javascript_finish, juce_webkit_web_view_run_javascript_finish,
                              (WebKitWebView*, GAsyncResult*, GError**), WebKitJavascriptResult*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_javascript_result_get_js_value, juce_webkit_javascript_result_get_js_value,
                              (WebKitJavascriptResult*), JSCValue*)

    OSTREVANE_WEBKIT_FUNCTION(jsc_value_to_string, juce_jsc_value_to_string, (JSCValue*), char*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_get_user_content_manager, juce_webkit_web_view_get_user_content_manager,
                              (WebKitWebView*), WebKitUserContentManager*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_set_javascript_can_access_clipboard,
                              juce_webkit_settings_set_javascript_can_access_clipboard, (WebKitSettings*, gboolean),
                              void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_set_enable_write_console_messages_to_stdout,
                              juce_webkit_settings_set_enable_write_console_messages_to_stdout,
                              (WebKitSettings*, gboolean), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_settings_set_enable_developer_extras,
                              juce_webkit_settings_set_enable_developer_extras, (WebKitSettings*, gboolean), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_user_content_manager_register_script_message_handler,
                              juce_webkit_user_content_manager_register_script_message_handler,
                              (WebKitUserContentManager*, const gchar*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_user_script_new, juce_webkit_user_script_new,
                              (const gchar*, WebKitUserContentInjectedFrames, WebKitUserScriptInjectionTime,
                               const gchar* const*, const gchar* const*),
                              WebKitUserScript*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_user_content_manager_add_script, juce_webkit_user_content_manager_add_script,
                              (WebKitUserContentManager*, WebKitUserScript*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_context_register_uri_scheme, juce_webkit_web_context_register_uri_scheme,
                              (WebKitWebContext*, const gchar*, WebKitURISchemeRequestCallback, gpointer,
                               GDestroyNotify),
                              void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_get_context, juce_webkit_web_view_get_context, (WebKitWebView*),
                              WebKitWebContext*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_request_get_path, juce_webkit_uri_scheme_request_get_path,
                              (WebKitURISchemeRequest*), const gchar*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_response_new, juce_webkit_uri_scheme_response_new,
                              (GInputStream*, gint64), WebKitURISchemeResponse*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_response_set_http_headers,
                              juce_webkit_uri_scheme_response_set_http_headers,
                              (WebKitURISchemeResponse*, SoupMessageHeaders*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_response_set_status, juce_webkit_uri_scheme_response_set_status,
                              (WebKitURISchemeResponse*, guint, const gchar*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_request_finish_with_response,
                              juce_webkit_uri_scheme_request_finish_with_response,
                              (WebKitURISchemeRequest*, WebKitURISchemeResponse*), void)

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(gtk_init, juce_gtk_init, (int*, char***), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_plug_new, juce_gtk_plug_new, (::Window), GtkWidget*)

    OSTREVANE_WEBKIT_FUNCTION(gtk_scrolled_window_new, juce_gtk_scrolled_window_new, (GtkAdjustment*, GtkAdjustment*),
                              GtkWidget*)

    OSTREVANE_WEBKIT_FUNCTION(gtk_container_add, juce_gtk_container_add, (GtkContainer*, GtkWidget*), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_show_all, juce_gtk_widget_show_all, (GtkWidget*), void)
    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_hide, juce_gtk_widget_hide, (GtkWidget*), void)
    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_show, juce_gtk_widget_show, (GtkWidget*), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_override_background_color, juce_gtk_widget_override_background_color,
                              (GtkWidget*, GtkStateFlags, const GdkRGBA*), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_plug_get_id, juce_gtk_plug_get_id, (GtkPlug*), ::Window)

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_get_scale_factor, juce_gtk_widget_get_scale_factor, (GtkWidget*), gint)

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_get_allocated_width, juce_gtk_widget_get_allocated_width, (GtkWidget*), int)

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_get_allocated_height, juce_gtk_widget_get_allocated_height, (GtkWidget*), int)

    OSTREVANE_WEBKIT_FUNCTION(gtk_settings_get_default, juce_gtk_settings_get_default, (), GtkSettings*)

    OSTREVANE_WEBKIT_FUNCTION(gtk_settings_set_long_property, juce_gtk_settings_set_long_property,
                              (GtkSettings*, const gchar*, glong, const gchar*), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_main, juce_gtk_main, (), void)

    OSTREVANE_WEBKIT_FUNCTION(gtk_main_quit, juce_gtk_main_quit, (), void)

    OSTREVANE_WEBKIT_FUNCTION(g_unix_fd_add, juce_g_unix_fd_add, (gint, GIOCondition, GUnixFDSourceFunc, gpointer),
                              guint)

    OSTREVANE_WEBKIT_FUNCTION(g_object_ref, juce_g_object_ref, (gpointer), gpointer)
    OSTREVANE_WEBKIT_FUNCTION(g_object_ref_sink, juce_g_object_ref_sink, (gpointer), gpointer)

    OSTREVANE_WEBKIT_FUNCTION(g_object_unref, juce_g_object_unref, (gpointer), void)

    OSTREVANE_WEBKIT_FUNCTION(g_memory_input_stream_new, juce_g_memory_input_stream_new, (), GInputStream*)

    OSTREVANE_WEBKIT_FUNCTION(g_memory_input_stream_new_from_bytes, juce_g_memory_input_stream_new_from_bytes,
                              (GBytes*), GInputStream*)

    OSTREVANE_WEBKIT_FUNCTION(g_bytes_new, juce_g_bytes_new, (gconstpointer, gsize), GBytes*)

    OSTREVANE_WEBKIT_FUNCTION(g_bytes_unref, juce_g_bytes_unref, (GBytes*), void)

    OSTREVANE_WEBKIT_FUNCTION(g_error_free, juce_g_error_free, (GError*), void)

    OSTREVANE_WEBKIT_FUNCTION(g_signal_connect_data, juce_g_signal_connect_data,
                              (gpointer, const gchar*, GCallback, gpointer, GClosureNotify, GConnectFlags), gulong)

    OSTREVANE_WEBKIT_FUNCTION(g_signal_handlers_disconnect_matched, juce_g_signal_handlers_disconnect_matched,
                              (gpointer, int, guint, GQuark, GClosure*, gpointer, gpointer), guint)

    // Variadic: the properties a web view is made with (its settings, scripts and the view it shares a process with).
    using GObjectNew = gpointer (*)(GType, const gchar*, ...);
    GObjectNew juce_g_object_new = nullptr;

    OSTREVANE_WEBKIT_FUNCTION(gtk_widget_destroy, juce_gtk_widget_destroy, (GtkWidget*), void)

    OSTREVANE_WEBKIT_FUNCTION(webkit_web_view_get_type, juce_webkit_web_view_get_type, (), GType)

    OSTREVANE_WEBKIT_FUNCTION(webkit_user_content_manager_new, juce_webkit_user_content_manager_new, (),
                              WebKitUserContentManager*)

    OSTREVANE_WEBKIT_FUNCTION(webkit_uri_scheme_request_get_web_view, juce_webkit_uri_scheme_request_get_web_view,
                              (WebKitURISchemeRequest*), WebKitWebView*)

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(gdk_set_allowed_backends, juce_gdk_set_allowed_backends, (const char*), void)

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(jsc_value_to_json, juce_jsc_value_to_json, (JSCValue*, guint), char*)

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(soup_message_headers_new, juce_soup_message_headers_new, (SoupMessageHeadersType),
                              SoupMessageHeaders*)

    OSTREVANE_WEBKIT_FUNCTION(soup_message_headers_append, juce_soup_message_headers_append,
                              (SoupMessageHeaders*, const char*, const char*), void)

    //==============================================================================
    OSTREVANE_WEBKIT_FUNCTION(g_free, juce_g_free, (gpointer), void)

    //==============================================================================
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL_INLINE(WebKitSymbols)

private:
    WebKitSymbols() = default;

    ~WebKitSymbols() { clearSingletonInstance(); }

    template <typename FuncPtr> struct SymbolBinding
    {
        FuncPtr& func;
        const char* name;
    };

    template <typename FuncPtr> SymbolBinding<FuncPtr> makeSymbolBinding(FuncPtr& func, const char* name)
    {
        return {func, name};
    }

    template <typename FuncPtr> bool loadSymbols(DynamicLibrary& lib, SymbolBinding<FuncPtr> binding)
    {
        if (auto* func = lib.getFunction(binding.name))
        {
            binding.func = reinterpret_cast<FuncPtr>(func);
            return true;
        }

        return false;
    }

    template <typename FuncPtr, typename... Args>
    bool loadSymbols(DynamicLibrary& lib, SymbolBinding<FuncPtr> binding, Args... args)
    {
        return loadSymbols(lib, binding) && loadSymbols(lib, args...);
    }

    //==============================================================================
    bool loadWebkitSymbols()
    {
        return loadSymbols(
            webkitLib, makeSymbolBinding(juce_webkit_settings_new, "webkit_settings_new"),
            makeSymbolBinding(juce_webkit_web_view_get_type, "webkit_web_view_get_type"),
            makeSymbolBinding(juce_webkit_user_content_manager_new, "webkit_user_content_manager_new"),
            makeSymbolBinding(juce_webkit_uri_scheme_request_get_web_view, "webkit_uri_scheme_request_get_web_view"),
            makeSymbolBinding(juce_webkit_settings_set_hardware_acceleration_policy,
                              "webkit_settings_set_hardware_acceleration_policy"),
            makeSymbolBinding(juce_webkit_settings_set_user_agent, "webkit_settings_set_user_agent"),
            makeSymbolBinding(juce_webkit_web_view_new_with_settings, "webkit_web_view_new_with_settings"),
            makeSymbolBinding(juce_webkit_policy_decision_use, "webkit_policy_decision_use"),
            makeSymbolBinding(juce_webkit_policy_decision_ignore, "webkit_policy_decision_ignore"),
            makeSymbolBinding(juce_webkit_web_view_go_back, "webkit_web_view_go_back"),
            makeSymbolBinding(juce_webkit_web_view_go_forward, "webkit_web_view_go_forward"),
            makeSymbolBinding(juce_webkit_web_view_reload, "webkit_web_view_reload"),
            makeSymbolBinding(juce_webkit_web_view_stop_loading, "webkit_web_view_stop_loading"),
            makeSymbolBinding(juce_webkit_uri_request_get_uri, "webkit_uri_request_get_uri"),
            makeSymbolBinding(juce_webkit_web_view_load_uri, "webkit_web_view_load_uri"),
            makeSymbolBinding(juce_webkit_web_view_set_zoom_level, "webkit_web_view_set_zoom_level"),
            makeSymbolBinding(juce_webkit_web_view_set_background_color, "webkit_web_view_set_background_color"),
            makeSymbolBinding(juce_webkit_navigation_action_get_request, "webkit_navigation_action_get_request"),
            makeSymbolBinding(juce_webkit_navigation_policy_decision_get_frame_name,
                              "webkit_navigation_policy_decision_get_frame_name"),
            makeSymbolBinding(juce_webkit_navigation_policy_decision_get_navigation_action,
                              "webkit_navigation_policy_decision_get_navigation_action"),
            makeSymbolBinding(juce_webkit_web_view_get_uri, "webkit_web_view_get_uri"),
            makeSymbolBinding(juce_webkit_web_view_run_javascript, "webkit_web_view_run_javascript"),
            makeSymbolBinding(juce_webkit_javascript_result_unref, "webkit_javascript_result_unref"),
            makeSymbolBinding(juce_webkit_web_view_get_user_content_manager,
                              "webkit_web_view_get_user_content_manager"),
            makeSymbolBinding(juce_webkit_settings_set_javascript_can_access_clipboard,
                              "webkit_settings_set_javascript_can_access_clipboard"),
            makeSymbolBinding(juce_webkit_settings_set_enable_write_console_messages_to_stdout,
                              "webkit_settings_set_enable_write_console_messages_to_stdout"),
            makeSymbolBinding(juce_webkit_settings_set_enable_developer_extras,
                              "webkit_settings_set_enable_developer_extras"),
            makeSymbolBinding(juce_webkit_user_content_manager_register_script_message_handler,
                              "webkit_user_content_manager_register_script_message_handler"),
            makeSymbolBinding(juce_webkit_user_script_new, "webkit_user_script_new"),
            makeSymbolBinding(juce_webkit_user_content_manager_add_script, "webkit_user_content_manager_add_script"),
            makeSymbolBinding(juce_webkit_javascript_result_get_js_value, "webkit_javascript_result_get_js_value"),
            makeSymbolBinding(juce_jsc_value_to_string, "jsc_value_to_string"),
            makeSymbolBinding(juce_webkit_web_view_run_javascript_finish, "webkit_web_view_run_javascript_finish"),
            makeSymbolBinding(juce_webkit_web_context_register_uri_scheme, "webkit_web_context_register_uri_scheme"),
            makeSymbolBinding(juce_webkit_web_view_get_context, "webkit_web_view_get_context"),
            makeSymbolBinding(juce_webkit_uri_scheme_request_get_path, "webkit_uri_scheme_request_get_path"),
            makeSymbolBinding(juce_webkit_uri_scheme_response_new, "webkit_uri_scheme_response_new"),
            makeSymbolBinding(juce_webkit_uri_scheme_response_set_http_headers,
                              "webkit_uri_scheme_response_set_http_headers"),
            makeSymbolBinding(juce_webkit_uri_scheme_response_set_status, "webkit_uri_scheme_response_set_status"),
            makeSymbolBinding(juce_webkit_uri_scheme_request_finish_with_response,
                              "webkit_uri_scheme_request_finish_with_response"));
    }

    bool loadGtkSymbols()
    {
        return loadSymbols(
            gtkLib, makeSymbolBinding(juce_gtk_init, "gtk_init"), makeSymbolBinding(juce_gtk_plug_new, "gtk_plug_new"),
            makeSymbolBinding(juce_gtk_scrolled_window_new, "gtk_scrolled_window_new"),
            makeSymbolBinding(juce_gtk_container_add, "gtk_container_add"),
            makeSymbolBinding(juce_gtk_widget_show_all, "gtk_widget_show_all"),
            makeSymbolBinding(juce_gtk_widget_hide, "gtk_widget_hide"),
            makeSymbolBinding(juce_gtk_widget_show, "gtk_widget_show"),
            makeSymbolBinding(juce_gtk_widget_destroy, "gtk_widget_destroy"),
            makeSymbolBinding(juce_g_object_new, "g_object_new"),
            makeSymbolBinding(juce_g_signal_handlers_disconnect_matched, "g_signal_handlers_disconnect_matched"),
            makeSymbolBinding(juce_gtk_widget_override_background_color, "gtk_widget_override_background_color"),
            makeSymbolBinding(juce_gtk_plug_get_id, "gtk_plug_get_id"),
            makeSymbolBinding(juce_gtk_widget_get_scale_factor, "gtk_widget_get_scale_factor"),
            makeSymbolBinding(juce_gtk_widget_get_allocated_width, "gtk_widget_get_allocated_width"),
            makeSymbolBinding(juce_gtk_widget_get_allocated_height, "gtk_widget_get_allocated_height"),
            makeSymbolBinding(juce_gtk_settings_get_default, "gtk_settings_get_default"),
            makeSymbolBinding(juce_gtk_settings_set_long_property, "gtk_settings_set_long_property"),
            makeSymbolBinding(juce_gtk_main, "gtk_main"), makeSymbolBinding(juce_gtk_main_quit, "gtk_main_quit"),
            makeSymbolBinding(juce_g_unix_fd_add, "g_unix_fd_add"),
            makeSymbolBinding(juce_g_object_ref, "g_object_ref"),
            makeSymbolBinding(juce_g_object_ref_sink, "g_object_ref_sink"),
            makeSymbolBinding(juce_g_object_unref, "g_object_unref"),
            makeSymbolBinding(juce_g_bytes_new, "g_bytes_new"), makeSymbolBinding(juce_g_bytes_unref, "g_bytes_unref"),
            makeSymbolBinding(juce_g_signal_connect_data, "g_signal_connect_data"),
            makeSymbolBinding(juce_gdk_set_allowed_backends, "gdk_set_allowed_backends"),
            makeSymbolBinding(juce_g_memory_input_stream_new, "g_memory_input_stream_new"),
            makeSymbolBinding(juce_g_memory_input_stream_new_from_bytes, "g_memory_input_stream_new_from_bytes"));
    }

    bool loadJsLibSymbols()
    {
        return loadSymbols(jsLib, makeSymbolBinding(juce_jsc_value_to_json, "jsc_value_to_json"));
    }

    bool loadSoupLibSymbols()
    {
        return loadSymbols(soupLib, makeSymbolBinding(juce_soup_message_headers_new, "soup_message_headers_new"),
                           makeSymbolBinding(juce_soup_message_headers_append, "soup_message_headers_append"));
    }

    bool loadGlibSymbols() { return loadSymbols(glib, makeSymbolBinding(juce_g_free, "g_free")); }

    struct WebKitAndDependencyLibraryNames
    {
        const char* webkitLib;
        const char* jsLib;
        const char* soupLib;
    };

    bool openWebKitAndDependencyLibraries(const WebKitAndDependencyLibraryNames& names)
    {
        if (webkitLib.open(names.webkitLib) && jsLib.open(names.jsLib) && soupLib.open(names.soupLib))
            return true;

        for (auto* l : {&webkitLib, &jsLib, &soupLib})
            l->close();

        return false;
    }

    //==============================================================================
    DynamicLibrary webkitLib, jsLib, soupLib;

    // The libraries' run-time names (their sonames) first: the names without a version are links that only the
    // libraries' development packages install.
    static DynamicLibrary openFirst(std::initializer_list<const char*> names)
    {
        DynamicLibrary library;

        for (auto* name : names)
            if (library.open(name))
                break;

        return library;
    }

    DynamicLibrary gtkLib = openFirst({"libgtk-3.so.0", "libgtk-3.so"}),
                   glib = openFirst({"libglib-2.0.so.0", "libglib-2.0.so"});

    const bool webKitIsAvailable =
        (openWebKitAndDependencyLibraries(
             {"libwebkit2gtk-4.1.so.0", "libjavascriptcoregtk-4.1.so.0", "libsoup-3.0.so.0"}) ||
         openWebKitAndDependencyLibraries({"libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so", "libsoup-3.0.so"}) ||
         openWebKitAndDependencyLibraries(
             {"libwebkit2gtk-4.0.so.37", "libjavascriptcoregtk-4.0.so.18", "libsoup-2.4.so.1"}) ||
         openWebKitAndDependencyLibraries({"libwebkit2gtk-4.0.so", "libjavascriptcoregtk-4.0.so", "libsoup-2.4.so"})) &&
        loadWebkitSymbols() && loadGtkSymbols() && loadJsLibSymbols() && loadSoupLibSymbols() && loadGlibSymbols();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WebKitSymbols)
};

#define juce_g_signal_connect(instance, detailed_signal, c_handler, data)                                              \
    WebKitSymbols::getInstance()->juce_g_signal_connect_data(instance, detailed_signal, c_handler, data, nullptr,      \
                                                             (GConnectFlags)0)

static constexpr const char* platformSpecificIntegrationScript = R"(
window.__JUCE__ = {
  postMessage: function (object) {
    window.webkit.messageHandlers.__JUCE__.postMessage(object);
  },
};
)";

//==============================================================================
/*  The helper process: one per host process, whatever number of editors is open there. Each editor is a view of
    its own (its plug window, web view, scripts, relays and pending requests), opened and closed by the host; the
    views are related, so they share one WebKit web process and one network process. Every message between the
    host and the helper names the view it is about (0: the helper itself).
*/
class GtkChildProcess final : private CommandReceiver::Responder
{
public:
    //==============================================================================
    GtkChildProcess(int inChannel, int outChannelToUse, const String& userAgentToUse)
        : outChannel(outChannelToUse), receiver(this, inChannel), userAgent(userAgentToUse)
    {
    }

    int entry()
    {
        CommandReceiver::setBlocking(outChannel, true);

        auto& wk = *WebKitSymbols::getInstance();

        // The host tells the user from this exit status that the engine is missing.
        if (!wk.isWebKitAvailable())
            return webEngineMissingExitCode;

        // webkit2gtk crashes when using the wayland backend embedded into an x11 window
        wk.juce_gdk_set_allowed_backends("x11");

        /*  The page is laid out in CSS pixels and zoomed as a whole to the window it has (applyContentScale), which
            the host sizes in device pixels. GTK's own scale would come in between: taken from the desktop, it need
            not be the host's (a Qt host that counts in pixels gets 900 pixels on a desktop at 2, which left the page
            at a zoom of 0.5, where WebKit's smallest legible font size holds the text too large for its panel). So
            GTK draws at 1 here, one GTK pixel per device pixel, and the zoom does all the scaling (the artwork is
            drawn from its full-size pictures). WebKit would also zoom the page by the screen's font resolution over
            96 dpi, which GTK takes from the desktop's Xft/DPI times GDK_DPI_SCALE (KDE sets 0.5 there): the page came
            out at half its size, or its text too large. The resolution is held at 96 dpi, so the page follows its
            window and nothing else. Set by the application, it wins over XSETTINGS, now and when they change. */
        setenv("GDK_SCALE", "1", 1);
        unsetenv("GDK_DPI_SCALE");

        wk.juce_gtk_init(nullptr, nullptr);

        if (auto* gtkSettings = wk.juce_gtk_settings_get_default())
            wk.juce_gtk_settings_set_long_property(gtkSettings, "gtk-xft-dpi", 96 * 1024, "juce-web-view");

        wk.juce_g_unix_fd_add(receiver.getFd(), G_IO_IN, pipeReadyStatic, this);
        receiver.tryNextRead();

        wk.juce_gtk_main();

        WebKitSymbols::getInstance()->deleteInstance();
        return 0;
    }

private:
    //==============================================================================
    class RequestIds
    {
    public:
        // Each request is held (referenced) until it is answered or its view closes.
        int64 insert(WebKitURISchemeRequest* request)
        {
            const auto requestId = nextRequestId++;

            if (nextRequestId == std::numeric_limits<int64>::max())
                nextRequestId = 0;

            WebKitSymbols::getInstance()->juce_g_object_ref(request);
            requests[requestId] = request;
            return requestId;
        }

        WebKitURISchemeRequest* remove(int64 requestId)
        {
            auto it = requests.find(requestId);

            if (it == requests.end())
            {
                std::cerr << "Outstanding request not found for id " << requestId << std::endl;
                return nullptr;
            }

            auto r = it->second;
            requests.erase(it);

            return r;
        }

        std::map<int64, WebKitURISchemeRequest*> takeAll() { return std::exchange(requests, {}); }

    private:
        std::map<int64, WebKitURISchemeRequest*> requests;
        int64 nextRequestId = 0;
    };

    struct View
    {
        View(GtkChildProcess& ownerIn, int idIn, InitialisationData initIn)
            : owner(ownerIn), id(idIn), init(std::move(initIn))
        {
        }

        GtkChildProcess& owner;
        int id = 0;
        InitialisationData init;
        GtkWidget* plug = nullptr;
        WebKitWebView* webview = nullptr;
        WebKitUserContentManager* manager = nullptr;
        Array<WebKitPolicyDecision*> decisions;
        ::Window plugWindow = 0;
        double contentScale = 0.0, appliedZoom = 0.0;
        int pageWidth = 0, pageHeight = 0;
        ostrevane::webview::HostKeyForwarder hostKeys;
        std::set<guint16> keysHandedToHost;
        RequestIds requestIds;
    };

    //==============================================================================
    void openView(int viewId, const var& params)
    {
        auto& wk = *WebKitSymbols::getInstance();
        const auto init = FromVar::convert<InitialisationData>(params);

        if (viewId == 0 || views.count(viewId) != 0 || !init.has_value())
        {
            std::cerr << "Bad view to open: " << viewId << std::endl;
            return;
        }

        auto& view = *views.emplace(viewId, std::unique_ptr<View>(new View{*this, viewId, *init})).first->second;

        auto* settings = wk.juce_webkit_settings_new();

        static constexpr int webkitHadwareAccelerationPolicyNeverFlag = 2;
        wk.juce_webkit_settings_set_hardware_acceleration_policy(settings, webkitHadwareAccelerationPolicyNeverFlag);

        if (view.init.userAgent.isNotEmpty())
            wk.juce_webkit_settings_set_user_agent(settings, view.init.userAgent.toRawUTF8());

#if JUCE_DEBUG
        wk.juce_webkit_settings_set_enable_write_console_messages_to_stdout(settings, true);
        wk.juce_webkit_settings_set_enable_developer_extras(settings, true);
#endif

        /*  Each view has scripts and message handlers of its own (one editor's page reaches only its own relays),
            and is related to a view already open, so that it runs in the same web process instead of starting one
            more (about 100 MB each). */
        view.manager = wk.juce_webkit_user_content_manager_new();
        auto* related = relatedViewFor(viewId);
        auto* webviewWidget =
            (GtkWidget*)(related != nullptr
                             ? wk.juce_g_object_new(wk.juce_webkit_web_view_get_type(), "settings", settings,
                                                    "user-content-manager", view.manager, "related-view", related,
                                                    nullptr)
                             : wk.juce_g_object_new(wk.juce_webkit_web_view_get_type(), "settings", settings,
                                                    "user-content-manager", view.manager, nullptr));
        wk.juce_g_object_unref(settings);

        // The new view holds the web process now.
        releaseSpareView();
        view.webview = (WebKitWebView*)webviewWidget;
        view.plug = wk.juce_gtk_plug_new(0);
        auto* container = wk.juce_gtk_scrolled_window_new(nullptr, nullptr);

        /*  Until the page has drawn, the window shows the background colour the host asked for (the page's own),
            not GTK's window background nor WebKit's white: the plug's window is filled with it from its first
            frame, and WebKit paints it wherever the page has not drawn yet. */
        if (const auto& background = view.init.backgroundColour; background.startsWith("#"))
        {
            const auto colour = Colour::fromString("ff" + background.substring(1));
            const GdkRGBA rgba{static_cast<gdouble>(colour.getFloatRed()), static_cast<gdouble>(colour.getFloatGreen()),
                               static_cast<gdouble>(colour.getFloatBlue()), 1.0};
            wk.juce_webkit_web_view_set_background_color(view.webview, &rgba);
            wk.juce_gtk_widget_override_background_color(view.plug, GTK_STATE_FLAG_NORMAL, &rgba);
        }

        if (view.init.nativeIntegrationsEnabled)
        {
            juce_g_signal_connect(view.manager, "script-message-received::__JUCE__",
                                  G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer arg) {
                                      static_cast<View*>(arg)->owner.invokeCallback(*static_cast<View*>(arg), r);
                                  }),
                                  &view);

            wk.juce_webkit_user_content_manager_register_script_message_handler(view.manager, "__JUCE__");

            // The scheme belongs to the web context that all the views share: it is registered once, and each
            // request is answered by the host's side of the view that made it.
            if (!uriSchemeRegistered)
            {
                auto* context = wk.juce_webkit_web_view_get_context(view.webview);
                wk.juce_webkit_web_context_register_uri_scheme(context, "juce", resourceRequestedCallback, this,
                                                               nullptr);
                uriSchemeRegistered = true;
            }

            const StringArray userScripts{platformSpecificIntegrationScript, view.init.userScript};

            wk.juce_webkit_user_content_manager_add_script(
                view.manager, wk.juce_webkit_user_script_new(
                                  userScripts.joinIntoString("\n").toRawUTF8(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        }

        wk.juce_gtk_container_add((GtkContainer*)container, webviewWidget);
        wk.juce_gtk_container_add((GtkContainer*)view.plug, container);

        wk.juce_webkit_web_view_load_uri(view.webview, "about:blank");

        juce_g_signal_connect(view.webview, "decide-policy", (GCallback)decidePolicyCallback, &view);

        juce_g_signal_connect(view.webview, "load-changed", (GCallback)loadChangedCallback, &view);

        juce_g_signal_connect(view.webview, "load-failed", (GCallback)loadFailedCallback, &view);

        // The page is drawn at the scale of the host's window (see setContentScale).
        juce_g_signal_connect(view.webview, "notify::scale-factor", (GCallback)scaleFactorChangedCallback, &view);
        juce_g_signal_connect(view.webview, "size-allocate", (GCallback)sizeAllocatedCallback, &view);

        // Keys the page leaves alone come back here once WebKit is done with them: they go to the host.
        for (const auto* signal : {"key-press-event", "key-release-event"})
            wk.juce_g_signal_connect_data(view.webview, signal, (GCallback)unhandledKeyCallback, &view, nullptr,
                                          G_CONNECT_AFTER);

        // The plug goes with the host's window when the host destroys that first (an editor closing): the view
        // then has no widgets left to reach.
        juce_g_signal_connect(view.plug, "destroy", (GCallback)plugDestroyedCallback, &view);

        wk.juce_gtk_widget_show_all(view.plug);

        /*  A view in a web process that is already running gets its window within some 30 ms, before WebKit has
            anything to draw: the web view then showed black for a frame or two. It stays hidden, the plug showing
            the background colour, until its page has loaded (or failed to). */
        if (related != nullptr)
            wk.juce_gtk_widget_hide(webviewWidget);

        const auto windowId = (unsigned long)wk.juce_gtk_plug_get_id((GtkPlug*)view.plug);
        view.plugWindow = (::Window)windowId;

        CommandReceiver::sendCommand(outChannel, viewId, "windowReady", String(static_cast<int64>(windowId)));
    }

    WebKitWebView* relatedViewFor(int viewId) const
    {
        for (const auto& [id, other] : views)
            if (id != viewId && other->webview != nullptr)
                return other->webview;

        return spareView;
    }

    /*  While the helper is kept with no view open, a blank view without a window holds on to the web process, so
        that an editor opened again starts no new one (a quarter of a second). */
    void keepWebProcessOf(WebKitWebView* closing)
    {
        if (spareView != nullptr || closing == nullptr)
            return;

        auto& wk = *WebKitSymbols::getInstance();
        spareView =
            (WebKitWebView*)wk.juce_g_object_new(wk.juce_webkit_web_view_get_type(), "related-view", closing, nullptr);
        wk.juce_g_object_ref_sink(spareView);
        wk.juce_webkit_web_view_load_uri(spareView, "about:blank");
    }

    void releaseSpareView()
    {
        if (spareView == nullptr)
            return;

        auto& wk = *WebKitSymbols::getInstance();
        wk.juce_gtk_widget_destroy((GtkWidget*)spareView);
        wk.juce_g_object_unref(spareView);
        spareView = nullptr;
    }

    /*  The host has closed the view's editor: its window and web view go, with everything still pending for it.
        Nothing WebKit may still call back with (a late load event, a script's result) reaches the view after this. */
    void closeView(int viewId)
    {
        auto found = views.find(viewId);

        if (found == views.end())
            return;

        auto& wk = *WebKitSymbols::getInstance();
        auto view = std::move(found->second);
        views.erase(found);

        if (views.empty())
            keepWebProcessOf(view->webview);

        static constexpr int signalMatchData = 1 << 4; // G_SIGNAL_MATCH_DATA

        for (gpointer instance : {(gpointer)view->plug, (gpointer)view->webview, (gpointer)view->manager})
            if (instance != nullptr)
                wk.juce_g_signal_handlers_disconnect_matched(instance, signalMatchData, 0, 0, nullptr, nullptr,
                                                             view.get());

        for (auto* decision : view->decisions)
        {
            wk.juce_webkit_policy_decision_ignore(decision);
            wk.juce_g_object_unref(decision);
        }

        for (auto& [requestId, request] : view->requestIds.takeAll())
        {
            finishRequest(request, nullptr, {});
            wk.juce_g_object_unref(request);
        }

        if (view->plug != nullptr)
            wk.juce_gtk_widget_destroy(view->plug);

        if (view->manager != nullptr)
            wk.juce_g_object_unref(view->manager);
    }

    View* findView(int viewId)
    {
        auto found = views.find(viewId);
        return found != views.end() ? found->second.get() : nullptr;
    }

    View* findView(WebKitWebView* webview)
    {
        for (auto& [id, view] : views)
            if (view->webview == webview)
                return view.get();

        return nullptr;
    }

    //==============================================================================
    void invokeCallback(View& view, WebKitJavascriptResult* r)
    {
        auto& wk = *WebKitSymbols::getInstance();

        auto s = wk.juce_jsc_value_to_string(wk.juce_webkit_javascript_result_get_js_value(r));
        CommandReceiver::sendCommand(outChannel, view.id, "invokeCallback", var(s));
        wk.juce_g_free(s);
    }

    void goToURL(View& view, const var& params)
    {
        static Identifier urlIdentifier("url");
        auto url = params.getProperty(urlIdentifier, var()).toString();

        WebKitSymbols::getInstance()->juce_webkit_web_view_load_uri(view.webview, url.toRawUTF8());
    }

    void handleDecisionResponse(View& view, const var& params)
    {
        auto* decision = (WebKitPolicyDecision*)((int64)params.getProperty("decision_id", var(0)));
        bool allow = params.getProperty("allow", var(false));

        if (decision != nullptr && view.decisions.contains(decision))
        {
            if (allow)
                WebKitSymbols::getInstance()->juce_webkit_policy_decision_use(decision);
            else
                WebKitSymbols::getInstance()->juce_webkit_policy_decision_ignore(decision);

            view.decisions.removeAllInstancesOf(decision);
            WebKitSymbols::getInstance()->juce_g_object_unref(decision);
        }
    }

    // What a script's result is sent back for: the view may have closed by the time it comes.
    struct PendingScript
    {
        GtkChildProcess* owner;
        int viewId;
    };

    void evaluateJavascript(View& view, const var& params)
    {
        const auto jsParams = FromVar::convert<EvaluateJavascriptParams>(params);

        if (!jsParams.has_value())
        {
            std::cerr << "Wrong params received by evaluateJavascript()" << std::endl;
            return;
        }

        WebKitSymbols::getInstance()->juce_webkit_web_view_run_javascript(view.webview, jsParams->script.toRawUTF8(),
                                                                          nullptr, javascriptFinishedCallback,
                                                                          new PendingScript{this, view.id});
    }

    void handleResourceRequesteResponse(View& view, const var& params)
    {
        const auto response = FromVar::convert<ResourceRequestResponse>(params);

        if (!response.has_value())
        {
            std::cerr << "Bad request response received" << std::endl;
            return;
        }

        if (auto* request = view.requestIds.remove(response->requestId))
        {
            finishRequest(request, response->resource.has_value() ? &*response->resource : nullptr,
                          view.init.allowedOrigin);
            WebKitSymbols::getInstance()->juce_g_object_unref(request);
        }
    }

    // Answers a request with the resource, or with "not found" when there is none.
    static void finishRequest(WebKitURISchemeRequest* request, const WebBrowserComponent::Resource* resource,
                              const String& allowedOrigin)
    {
        auto& wk = *WebKitSymbols::getInstance();

        // The WebKitURISchemeResponse object will take ownership of the headers
        auto* headers = wk.juce_soup_message_headers_new(SoupMessageHeadersType::SOUP_MESSAGE_HEADERS_RESPONSE);

        if (allowedOrigin.isNotEmpty())
            wk.juce_soup_message_headers_append(headers, "Access-Control-Allow-Origin", allowedOrigin.toRawUTF8());

        if (resource != nullptr)
        {
            auto* streamBytes = wk.juce_g_bytes_new(resource->data.data(), static_cast<gsize>(resource->data.size()));
            ScopeGuard bytesScope{[&] { wk.juce_g_bytes_unref(streamBytes); }};

            auto* stream = wk.juce_g_memory_input_stream_new_from_bytes(streamBytes);
            ScopeGuard streamScope{[&] { wk.juce_g_object_unref(stream); }};

            auto* webkitResponse =
                wk.juce_webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource->data.size()));
            ScopeGuard webkitResponseScope{[&] { wk.juce_g_object_unref(webkitResponse); }};

            wk.juce_soup_message_headers_append(headers, "Content-Type", resource->mimeType.toRawUTF8());

            wk.juce_webkit_uri_scheme_response_set_http_headers(webkitResponse, headers);
            wk.juce_webkit_uri_scheme_response_set_status(webkitResponse, 200, nullptr);
            wk.juce_webkit_uri_scheme_request_finish_with_response(request, webkitResponse);

            return;
        }

        auto* stream = wk.juce_g_memory_input_stream_new();
        ScopeGuard streamScope{[&] { wk.juce_g_object_unref(stream); }};

        auto* webkitResponse = wk.juce_webkit_uri_scheme_response_new(stream, 0);
        ScopeGuard webkitResponseScope{[&] { wk.juce_g_object_unref(webkitResponse); }};

        wk.juce_webkit_uri_scheme_response_set_http_headers(webkitResponse, headers);
        wk.juce_webkit_uri_scheme_response_set_status(webkitResponse, 404, nullptr);
        wk.juce_webkit_uri_scheme_request_finish_with_response(request, webkitResponse);
    }

    //==============================================================================
    void handleCommand(int viewId, const String& cmd, const var& params) override
    {
        if (cmd == "quit")
        {
            quit();
            return;
        }

        if (cmd == "openView")
        {
            openView(viewId, params);
            return;
        }

        if (cmd == "closeView")
        {
            closeView(viewId);

            // The host keeps a helper that answers this after its last view has closed.
            CommandReceiver::sendCommand(outChannel, viewId, "viewClosed", {});
            return;
        }

        auto* view = findView(viewId);

        // A message for a view that has closed already (it crossed the close on the way), or whose window has gone
        // with the host's, has nobody to go to.
        if (view == nullptr || view->webview == nullptr)
            return;

        auto& wk = *WebKitSymbols::getInstance();

        if (cmd == "goToURL")
            goToURL(*view, params);
        else if (cmd == "goBack")
            wk.juce_webkit_web_view_go_back(view->webview);
        else if (cmd == "goForward")
            wk.juce_webkit_web_view_go_forward(view->webview);
        else if (cmd == "refresh")
            wk.juce_webkit_web_view_reload(view->webview);
        else if (cmd == "stop")
            wk.juce_webkit_web_view_stop_loading(view->webview);
        else if (cmd == "decision")
            handleDecisionResponse(*view, params);
        else if (cmd == "evaluateJavascript")
            evaluateJavascript(*view, params);
        else if (cmd == ResourceRequestResponse::key)
            handleResourceRequesteResponse(*view, params);
        else if (cmd == "setContentScale")
            setContentScale(*view, params);
    }

    // What the host says of its window: its scale, and the page's logical size.
    static void setContentScale(View& view, const var& params)
    {
        view.contentScale = (double)params.getProperty("scale", 0.0);
        view.pageWidth = (int)params.getProperty("width", 0);
        view.pageHeight = (int)params.getProperty("height", 0);
        applyContentScale(view);
    }

    // The zoom follows the window the view really has (PageZoom.h).
    static void applyContentScale(View& view)
    {
        if (view.webview == nullptr)
            return;

        auto& wk = *WebKitSymbols::getInstance();
        auto* widget = (GtkWidget*)view.webview;
        ostrevane::webview::PageZoomInputs inputs;
        inputs.pageWidth = view.pageWidth;
        inputs.pageHeight = view.pageHeight;
        inputs.allocatedWidth = wk.juce_gtk_widget_get_allocated_width(widget);
        inputs.allocatedHeight = wk.juce_gtk_widget_get_allocated_height(widget);
        inputs.contentScale = view.contentScale;
        inputs.gtkScale = (int)wk.juce_gtk_widget_get_scale_factor(widget);
        const auto zoom = ostrevane::webview::pageZoomFor(inputs);

        if (zoom > 0.0 && !approximatelyEqual(zoom, view.appliedZoom))
        {
            view.appliedZoom = zoom;
            wk.juce_webkit_web_view_set_zoom_level(view.webview, zoom);
        }
    }

    static bool forwardUnhandledKey(View& view, const GdkEventKey& key)
    {
        const auto code = key.hardware_keycode;

        // A modifier alone is nothing to hand on: it goes with the key it modifies.
        if (key.is_modifier != 0)
            return false;

        // A release goes with its press: one the page took stays with the page.
        if (key.type == GDK_KEY_PRESS)
            view.keysHandedToHost.insert(code);
        else if (view.keysHandedToHost.erase(code) == 0)
            return false;

        return view.hostKeys.forward(view.plugWindow, key);
    }

    // The host has gone: so does the helper, with every view.
    void receiverHadError() override
    {
        exit(-1);
    }

    //==============================================================================
    bool pipeReady(gint fd, GIOCondition)
    {
        if (fd == receiver.getFd())
        {
            receiver.tryNextRead();
            return true;
        }

        return false;
    }

    void quit()
    {
        WebKitSymbols::getInstance()->juce_gtk_main_quit();
    }

    static String getURIStringForAction(WebKitNavigationAction* action)
    {
        auto* request = WebKitSymbols::getInstance()->juce_webkit_navigation_action_get_request(action);
        return WebKitSymbols::getInstance()->juce_webkit_uri_request_get_uri(request);
    }

    bool onNavigation(View& view, String frameName, WebKitNavigationAction* action, WebKitPolicyDecision* decision)
    {
        if (decision != nullptr && frameName.isEmpty())
        {
            WebKitSymbols::getInstance()->juce_g_object_ref(decision);
            view.decisions.add(decision);

            DynamicObject::Ptr params = new DynamicObject;

            params->setProperty("url", getURIStringForAction(action));
            params->setProperty("decision_id", (int64)decision);
            CommandReceiver::sendCommand(outChannel, view.id, "pageAboutToLoad", var(params.get()));

            return true;
        }

        return false;
    }

    bool onNewWindow(View& view, String /*frameName*/, WebKitNavigationAction* action, WebKitPolicyDecision* decision)
    {
        if (decision != nullptr)
        {
            DynamicObject::Ptr params = new DynamicObject;

            params->setProperty("url", getURIStringForAction(action));
            CommandReceiver::sendCommand(outChannel, view.id, "newWindowAttemptingToLoad", var(params.get()));

            // never allow new windows
            WebKitSymbols::getInstance()->juce_webkit_policy_decision_ignore(decision);

            return true;
        }

        return false;
    }

    static void showWebView(View& view)
    {
        WebKitSymbols::getInstance()->juce_gtk_widget_show((GtkWidget*)view.webview);
    }

    void onLoadChanged(View& view, WebKitLoadEvent loadEvent)
    {
        if (loadEvent == WEBKIT_LOAD_FINISHED)
        {
            const String url(WebKitSymbols::getInstance()->juce_webkit_web_view_get_uri(view.webview));

            if (!url.startsWith("about:"))
                showWebView(view);

            DynamicObject::Ptr params = new DynamicObject;

            params->setProperty("url", url);
            CommandReceiver::sendCommand(outChannel, view.id, "pageFinishedLoading", var(params.get()));
        }
    }

    bool onDecidePolicy(View& view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType decisionType)
    {
        switch (decisionType)
        {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            auto* navigationDecision = (WebKitNavigationPolicyDecision*)decision;
            auto* frameName =
                WebKitSymbols::getInstance()->juce_webkit_navigation_policy_decision_get_frame_name(navigationDecision);

            return onNavigation(
                view, String(frameName != nullptr ? frameName : ""),
                WebKitSymbols::getInstance()->juce_webkit_navigation_policy_decision_get_navigation_action(
                    navigationDecision),
                decision);
        }
        break;
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            auto* navigationDecision = (WebKitNavigationPolicyDecision*)decision;
            auto* frameName =
                WebKitSymbols::getInstance()->juce_webkit_navigation_policy_decision_get_frame_name(navigationDecision);

            return onNewWindow(
                view, String(frameName != nullptr ? frameName : ""),
                WebKitSymbols::getInstance()->juce_webkit_navigation_policy_decision_get_navigation_action(
                    navigationDecision),
                decision);
        }
        break;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        {
            [[maybe_unused]] auto* response = (WebKitNavigationPolicyDecision*)decision;

            // for now just always allow response requests
            WebKitSymbols::getInstance()->juce_webkit_policy_decision_use(decision);
            return true;
        }
        break;
        default:
            break;
        }

        return false;
    }

    void onLoadFailed(View& view, GError* error)
    {
        showWebView(view);
        DynamicObject::Ptr params = new DynamicObject;

        params->setProperty("error", String(error != nullptr ? error->message : "unknown error"));
        CommandReceiver::sendCommand(outChannel, view.id, "pageLoadHadNetworkError", var(params.get()));
    }

    void handleEvaluationCallback(int viewId, const std::optional<var>& value, const String& error)
    {
        const auto success = value.has_value();
        const auto hasPayload = success && !value->isUndefined();

        CommandReceiver::sendCommand(
            outChannel, viewId, EvaluateJavascriptCallbackParams::key,
            *ToVar::convert(EvaluateJavascriptCallbackParams{success, hasPayload, hasPayload ? *value : var{}, error}));
    }

    void handleResourceRequestedCallback(WebKitURISchemeRequest* request, const String& path)
    {
        auto* view = findView(WebKitSymbols::getInstance()->juce_webkit_uri_scheme_request_get_web_view(request));

        if (view == nullptr)
        {
            finishRequest(request, nullptr, {});
            return;
        }

        const auto requestId = view->requestIds.insert(request);
        CommandReceiver::sendCommand(outChannel, view->id, ResourceRequest::key,
                                     *ToVar::convert(ResourceRequest{requestId, path}));
    }

    static void plugDestroyedCallback(GtkWidget*, gpointer user)
    {
        auto& view = *static_cast<View*>(user);
        view.plug = nullptr;
        view.webview = nullptr;
    }

    static void scaleFactorChangedCallback(GObject*, GParamSpec*, gpointer user)
    {
        applyContentScale(*static_cast<View*>(user));
    }

    static void sizeAllocatedCallback(GtkWidget*, GdkRectangle*, gpointer user)
    {
        applyContentScale(*static_cast<View*>(user));
    }

    static gboolean unhandledKeyCallback(GtkWidget*, GdkEventKey* key, gpointer user)
    {
        return forwardUnhandledKey(*static_cast<View*>(user), *key) ? TRUE : FALSE;
    }

    static gboolean pipeReadyStatic(gint fd, GIOCondition condition, gpointer user)
    {
        return (reinterpret_cast<GtkChildProcess*>(user)->pipeReady(fd, condition) ? TRUE : FALSE);
    }

    static gboolean decidePolicyCallback(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType decisionType, gpointer user)
    {
        auto& view = *reinterpret_cast<View*>(user);
        return (view.owner.onDecidePolicy(view, decision, decisionType) ? TRUE : FALSE);
    }

    static void loadChangedCallback(WebKitWebView*, WebKitLoadEvent loadEvent, gpointer user)
    {
        auto& view = *reinterpret_cast<View*>(user);
        view.owner.onLoadChanged(view, loadEvent);
    }

    static void loadFailedCallback(WebKitWebView*, WebKitLoadEvent /*loadEvent*/, gchar* /*failing_uri*/, GError* error,
                                   gpointer user)
    {
        auto& view = *reinterpret_cast<View*>(user);
        view.owner.onLoadFailed(view, error);
    }

    static var fromJSCValue(JSCValue* value)
    {
        auto* json = WebKitSymbols::getInstance()->juce_jsc_value_to_json(value, 0);
        ScopeGuard jsonFreeGuard{[&json]
                                 {
                                     if (json != nullptr)
                                         WebKitSymbols::getInstance()->juce_g_free(json);
                                 }};

        if (json == nullptr)
            return var::undefined();

        return JSON::fromString(CharPointer_UTF8{json});
    }

    struct WebKitJavascriptResultDeleter
    {
        void operator()(WebKitJavascriptResult* ptr) const noexcept
        {
            if (ptr != nullptr)
                WebKitSymbols::getInstance()->juce_webkit_javascript_result_unref(ptr);
        }
    };

    using WebKitJavascriptResultUniquePtr = std::unique_ptr<WebKitJavascriptResult, WebKitJavascriptResultDeleter>;

    static void javascriptFinishedCallback(GObject* source, GAsyncResult* result, gpointer user)
    {
        auto& wk = *WebKitSymbols::getInstance();
        const std::unique_ptr<PendingScript> pending{static_cast<PendingScript*>(user)};

        GError* error = nullptr;
        ScopeGuard errorFreeGuard{[&error, &wk]
                                  {
                                      if (error != nullptr)
                                          wk.juce_g_error_free(error);
                                  }};

        // Using the non-deprecated webkit_javascript_result_get_js_value() functions seems easier
        // but returned values fail the JS_IS_VALUE() internal assertion. The example code from the
        // documentation doesn't seem to work either.
        JUCE_BEGIN_IGNORE_DEPRECATION_WARNINGS
        WebKitJavascriptResultUniquePtr jsResult{
            wk.juce_webkit_web_view_run_javascript_finish((WebKitWebView*)source, result, &error)};
        JUCE_END_IGNORE_DEPRECATION_WARNINGS

        auto& owner = *pending->owner;

        if (owner.findView(pending->viewId) == nullptr)
            return;

        if (jsResult == nullptr)
        {
            owner.handleEvaluationCallback(pending->viewId, std::nullopt,
                                           error != nullptr ? String{CharPointer_UTF8{error->message}} : String{});

            return;
        }

        const auto jsValueResult = [&]() -> std::tuple<std::optional<var>, String>
        {
            auto* jsValue = wk.juce_webkit_javascript_result_get_js_value(jsResult.get());

            if (jsValue == nullptr)
                return {std::nullopt, String{}};

            return {fromJSCValue(jsValue), String{}};
        }();

        owner.handleEvaluationCallback(pending->viewId, std::get<0>(jsValueResult), std::get<1>(jsValueResult));
    }

    static void resourceRequestedCallback(WebKitURISchemeRequest* request, gpointer user)
    {
        String path{CharPointer_UTF8{WebKitSymbols::getInstance()->juce_webkit_uri_scheme_request_get_path(request)}};
        reinterpret_cast<GtkChildProcess*>(user)->handleResourceRequestedCallback(request, path);
    }

    int outChannel = 0;
    CommandReceiver receiver;
    String userAgent;
    std::map<int, std::unique_ptr<View>> views;
    bool uriSchemeRegistered = false;
    WebKitWebView* spareView = nullptr;
};

} // namespace
} // namespace juce

namespace ostrevane::webview
{

int runGtkHelper(int argc, const char* const* argv)
{
    using namespace juce;
    if (argc < 4)
        return -1;

    GtkChildProcess child(String(argv[2]).getIntValue(), String(argv[3]).getIntValue(),
                          argc >= 5 ? String(argv[4]) : String());

    return child.entry();
}

} // namespace ostrevane::webview
