<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ActivityView</name>
    <message>
        <location filename="../../views/activity_view.cpp" line="51"/>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <location filename="../../views/activity_view.cpp" line="52"/>
        <source>%1 ms</source>
        <translation>%1 毫秒</translation>
    </message>
    <message>
        <location filename="../../views/activity_view.cpp" line="163"/>
        <source>%1 ms per pixel, %2 packets at most</source>
        <translation>每像素 %1 毫秒，最多 %2 个数据包</translation>
    </message>
</context>
<context>
    <name>DataDialog</name>
    <message>
        <location filename="../../views/datadialog.cpp" line="42"/>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <location filename="../../views/datadialog.cpp" line="52"/>
        <source>Data Disp</source>
        <translation>数据显示</translation>
    </message>
    <message>
        <location filename="../../views/datadialog.cpp" line="60"/>
        <source>Copy payload as hex</source>
        <translation>以十六进制复制负载</translation>
    </message>
    <message>
        <location filename="../../views/packet_detail.cpp" line="27"/>
        <source>Package %1</source>
        <translation>数据包 %1</translation>
    </message>
    <message>
        <location filename="../../views/packet_detail.cpp" line="32"/>
        <source>, frame %1</source>
        <translation>，帧 %1</translation>
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="15"/>
        <source>LowSpeed</source>
        <translation>低速</translation>
    </message>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="16"/>
        <source>FullSpeed</source>
        <translation>全速</translation>
    </message>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="16"/>
        <source>HighSpeed</source>
        <translation>高速</translation>
    </message>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="58"/>
        <source>Dialog</source>
        <translation>对话框</translation>
    </message>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="59"/>
        <source>Select Speed:</source>
        <translation>选择速度：</translation>
    </message>
    <message>
        <location filename="../../app/dialog.cpp" line="16"/>
        <source>Trace Config</source>
        <translation>捕获设置</translation>
    </message>
</context>
<context>
    <name>FileMove</name>
    <message>
        <location filename="../../app/file_move.cpp" line="74"/>
        <location filename="../../app/file_move.cpp" line="116"/>
        <source>%1 cannot be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="80"/>
        <source>%1 is the capture file itself.</source>
        <translation>%1 就是捕获文件本身。</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="124"/>
        <source>%1 cannot be written: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="103"/>
        <source>Moving the file…</source>
        <translation>正在移动文件...</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="104"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="105"/>
        <source>Moving the file</source>
        <translation>文件移动</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../../app/activity_dock.cpp" line="19"/>
        <source>Address</source>
        <translation>地址</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="19"/>
        <source>Endpoint</source>
        <translation>端点</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="20"/>
        <source>Transactions</source>
        <translation>事务</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="20"/>
        <source>Payload bytes</source>
        <translation>负载字节</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="21"/>
        <source>NAKs</source>
        <translation>NAK 数</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="21"/>
        <source>STALLs</source>
        <translation>STALL 数</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="22"/>
        <source>Errors</source>
        <translation>错误</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="22"/>
        <source>Share</source>
        <translation>占比</translation>
    </message>
    <message>
        <location filename="../../app/activity_dock.cpp" line="52"/>
        <source>Activity</source>
        <translation>总线活动</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="111"/>
        <source>%1 ms to %2 ms</source>
        <translation>%1 毫秒至 %2 毫秒</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="72"/>
        <source>No packet from %1.</source>
        <translation>%1 内没有数据包。</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="27"/>
        <source>Time Reference</source>
        <translation>时间基准</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="36"/>
        <source>From Capture Start</source>
        <translation>从捕获开始</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="37"/>
        <source>Since Previous Packet</source>
        <translation>自上一个数据包</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="38"/>
        <location filename="../../app/time_reference_command.cpp" line="98"/>
        <source>From Marked Packet</source>
        <translation>从标记的数据包</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="99"/>
        <source>From Marked Packet (package %1)</source>
        <translation>从标记的数据包（数据包 %1）</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="174"/>
        <source>Mark as Time Reference</source>
        <translation>标记为时间基准</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="62"/>
        <source>No packet is marked: times read from the capture start until one is (a row&apos;s menu, Mark as Time Reference).</source>
        <translation>尚未标记数据包：在标记之前，时间从捕获开始计算（行的菜单，标记为时间基准）。</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="72"/>
        <source>This row names no packet to mark.</source>
        <translation>此行没有可标记的数据包。</translation>
    </message>
    <message>
        <location filename="../../app/time_reference_command.cpp" line="80"/>
        <source>Times read from package %1.</source>
        <translation>时间从数据包 %1 起算。</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="56"/>
        <source>Clear Time Range</source>
        <translation>清除时间范围</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="58"/>
        <source>Show the rows of the whole capture again</source>
        <translation>重新显示整个捕获的行</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="82"/>
        <source>Showing %1: packages %2 to %3.</source>
        <translation>显示 %1：数据包 %2 至 %3。</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="85"/>
        <source>the last</source>
        <translation>最后一个</translation>
    </message>
    <message>
        <location filename="../../app/time_window.cpp" line="118"/>
        <source>time %1</source>
        <translation>时间 %1</translation>
    </message>
    <message>
        <location filename="../../app/devices_dock.cpp" line="31"/>
        <source>Devices</source>
        <translation>设备</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="32"/>
        <source>export usb data package as pcap</source>
        <translation>将 USB 数据包导出为 pcap</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="33"/>
        <source>pcap (*.pcap);;pcapng (*.pcapng)</source>
        <translation>pcap 文件 (*.pcap);;pcapng 文件 (*.pcapng)</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="93"/>
        <source>Packet %1 of the opened capture cannot be read back: %2.</source>
        <translation>无法读回已打开捕获的第 %1 个数据包：%2。</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="129"/>
        <location filename="../../app/export_command.cpp" line="155"/>
        <source>Export failed</source>
        <translation>导出失败</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="133"/>
        <source>Exporting to %1…</source>
        <translation>正在导出到 %1...</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="133"/>
        <location filename="../../app/find_command.cpp" line="59"/>
        <location filename="../../app/open_command.cpp" line="153"/>
        <location filename="../../app/unsaved_capture.cpp" line="33"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="135"/>
        <source>Exporting a capture</source>
        <translation>导出捕获数据</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="152"/>
        <source>Export cancelled; no file was written.</source>
        <translation>导出已取消；未写入任何文件。</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="163"/>
        <source>Exported %1 packets to %2.</source>
        <translation>已将 %1 个数据包导出到 %2。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="37"/>
        <source>Find</source>
        <translation>查找</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="41"/>
        <source>Find:</source>
        <translation>查找：</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="44"/>
        <source>text, a PID (SETUP, NAK…), addr: 4.1 or hex: 55 53 42 43</source>
        <translation>文本、PID（SETUP、NAK…）、addr: 4.1 或 hex: 55 53 42 43</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="48"/>
        <source>Previous</source>
        <translation>上一个</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="50"/>
        <source>Next</source>
        <translation>下一个</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="98"/>
        <source>Cancelled.</source>
        <translation>已取消。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="124"/>
        <source>Type what to find.</source>
        <translation>请输入要查找的内容。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="134"/>
        <source>Searching…</source>
        <translation>正在查找...</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="154"/>
        <location filename="../../app/find_command.cpp" line="185"/>
        <source>No more matches.</source>
        <translation>没有更多匹配项。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="171"/>
        <source>Token Filter:</source>
        <translation>令牌过滤：</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="172"/>
        <source>SOF</source>
        <translation>SOF</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="173"/>
        <source>PING</source>
        <translation>PING</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="174"/>
        <source>SPLIT</source>
        <translation>SPLIT</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="176"/>
        <source>HandShake Filter:</source>
        <translation>握手过滤：</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="177"/>
        <source>NAK</source>
        <translation>NAK</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="178"/>
        <source>STALL</source>
        <translation>STALL</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="179"/>
        <source>ERR</source>
        <translation>ERR</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="181"/>
        <source>Address Filter:</source>
        <translation>地址过滤：</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="193"/>
        <source>Input Addr</source>
        <translation>输入地址</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="193"/>
        <source>Input Ep</source>
        <translation>输入端点</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="242"/>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="250"/>
        <source>Edit</source>
        <translation>编辑</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="262"/>
        <source>Find…</source>
        <translation>查找…</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="263"/>
        <source>Find Next</source>
        <translation>查找下一个</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="264"/>
        <source>Find Previous</source>
        <translation>查找上一个</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="342"/>
        <location filename="../../app/mainwindow.cpp" line="380"/>
        <source>Start Trace failed</source>
        <translation>开始捕获失败</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="343"/>
        <source>The capture program usb_sniffer could not be started (%1).
Install it, or put the folder that holds it on PATH, and start the trace again.</source>
        <translation>无法启动捕获程序 usb_sniffer（%1）。
请安装它，或将其所在目录加入 PATH，然后重新开始捕获。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="352"/>
        <source>The capture program usb_sniffer ended by itself; the packets it sent are shown.</source>
        <translation>捕获程序 usb_sniffer 已自行退出；已显示它发送的数据包。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="366"/>
        <source>Save them before a new trace starts?</source>
        <translation>开始新的捕获之前要保存它们吗？</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="400"/>
        <source>About %1</source>
        <translation>关于 %1</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="401"/>
        <source>%1 %2
A USB 2.0 protocol analyser for Linux.
%3</source>
        <translation>%1 %2
适用于 Linux 的 USB 2.0 协议分析仪。
%3</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="46"/>
        <source>Captures (*.tavlo *.pcap *.pcapng);;Quillon captures (*.tavlo);;pcap captures (*.pcap);;pcapng captures (*.pcapng);;All files (*)</source>
        <translation>捕获文件 (*.tavlo *.pcap *.pcapng);;Quillon 捕获文件 (*.tavlo);;pcap 捕获文件 (*.pcap);;pcapng 捕获文件 (*.pcapng);;所有文件 (*)</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="63"/>
        <source>The %1 file holds no USB 2.0 packets (link type 288), only packets of other links.</source>
        <translation>该 %1 文件不含 USB 2.0 数据包（链路类型 288），只有其他链路的数据包。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="66"/>
        <source>It is not a capture file.</source>
        <translation>这不是捕获文件。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="100"/>
        <source>Open Recent</source>
        <translation>最近打开</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="124"/>
        <location filename="../../app/open_command.cpp" line="139"/>
        <source>Save them before another capture is opened?</source>
        <translation>打开另一个捕获之前要保存它们吗？</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="129"/>
        <source>read usb data package</source>
        <translation>读取 USB 数据包</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="153"/>
        <source>Opening %1…</source>
        <translation>正在打开 %1...</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="155"/>
        <source>Opening a capture</source>
        <translation>打开捕获数据</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="179"/>
        <source>Open of %1 cancelled; the views show what they showed before.</source>
        <translation>已取消打开 %1；视图保持打开前的内容。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="186"/>
        <source>Open failed</source>
        <translation>打开失败</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="186"/>
        <source>%1 cannot be opened.
%2</source>
        <translation>无法打开 %1。
%2</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="204"/>
        <source>%1 is damaged: the %2 packets before the damage are shown. %3</source>
        <translation>%1 已损坏：已显示损坏处之前的 %2 个数据包。%3</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="210"/>
        <source>memory ran out</source>
        <translation>内存不足</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="211"/>
        <source>%1: %2; the first %3 packets are shown.</source>
        <translation>%1：%2；仅显示前 %3 个数据包。</translation>
    </message>
    <message>
        <source>%1: memory ran out; the first %2 of %3 packets are shown.</source>
        <translation type="vanished">%1：内存不足；已显示 %3 个数据包中的前 %2 个。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="216"/>
        <source>Opened %1: %2 packets.</source>
        <translation>已打开 %1：%2 个数据包。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="217"/>
        <source>Opened %1: %2 packets; the filter stays on (%3).</source>
        <translation>已打开 %1：%2 个数据包；过滤仍然有效（%3）。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="225"/>
        <source>capture starts %1</source>
        <translation>捕获开始于 %1</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="158"/>
        <source>The selected rows carry no payload.</source>
        <translation>所选行不含数据负载。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="260"/>
        <location filename="../../app/row_commands.cpp" line="169"/>
        <source>Copy</source>
        <translation>复制</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="261"/>
        <location filename="../../app/row_commands.cpp" line="170"/>
        <source>Copy payload as hex</source>
        <translation>以十六进制复制负载</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="316"/>
        <source>Package %1 is not shown.</source>
        <translation>数据包 %1 未显示。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="24"/>
        <source>save usb data package</source>
        <translation>保存 USB 数据包</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="25"/>
        <source>usb data file (*.tavlo)</source>
        <translation>USB 数据文件 (*.tavlo)</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="59"/>
        <source>Nothing to save: no packet was recorded since the capture was last saved or cleared.</source>
        <translation>没有可保存的内容：自上次保存或清除以来没有记录任何数据包。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="74"/>
        <location filename="../../app/save_command.cpp" line="112"/>
        <source>Save failed</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="153"/>
        <source>MainWindow</source>
        <translation>主窗口</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="160"/>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="161"/>
        <source>Save</source>
        <translation>保存</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="162"/>
        <source>Export as pcap…</source>
        <translation>导出为 pcap…</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="163"/>
        <source>Start Trace</source>
        <translation>开始捕获</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="164"/>
        <source>Stop Trace</source>
        <translation>停止捕获</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="165"/>
        <source>Clear</source>
        <translation>清除</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="166"/>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="175"/>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="176"/>
        <source>Tools</source>
        <translation>工具</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="177"/>
        <source>Help</source>
        <translation>帮助</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="178"/>
        <source>toolBar</source>
        <translation>工具栏</translation>
    </message>
    <message>
        <location filename="../../app/filter_state.cpp" line="99"/>
        <source>%1 rows hidden by the filter</source>
        <translation>过滤隐藏了 %1 行</translation>
    </message>
    <message>
        <location filename="../../app/filter_word.cpp" line="23"/>
        <source>address %1</source>
        <translation>地址 %1</translation>
    </message>
    <message>
        <location filename="../../app/filter_word.cpp" line="25"/>
        <source>endpoint %1</source>
        <translation>端点 %1</translation>
    </message>
    <message>
        <location filename="../../app/filter_word.cpp" line="38"/>
        <source>without %1</source>
        <translation>不含 %1</translation>
    </message>
    <message>
        <location filename="../../app/filter_state.cpp" line="66"/>
        <location filename="../../app/filter_word.cpp" line="41"/>
        <source>filtered: %1</source>
        <translation>已过滤：%1</translation>
    </message>
    <message>
        <location filename="../../app/unsaved_capture.cpp" line="24"/>
        <source>Unsaved capture</source>
        <translation>未保存的捕获</translation>
    </message>
    <message>
        <location filename="../../app/unsaved_capture.cpp" line="25"/>
        <source>The capture holds %1 packets that are not saved.</source>
        <translation>当前捕获有 %1 个数据包尚未保存。</translation>
    </message>
    <message>
        <location filename="../../app/unsaved_capture.cpp" line="29"/>
        <source>&amp;Save</source>
        <translation>保存(&amp;S)</translation>
    </message>
    <message>
        <location filename="../../app/unsaved_capture.cpp" line="31"/>
        <source>&amp;Discard</source>
        <translation>丢弃(&amp;D)</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="135"/>
        <location filename="../../capture/view_models.cpp" line="14"/>
        <source>Package View</source>
        <translation>数据包视图</translation>
    </message>
    <message>
        <location filename="../../capture/view_models.cpp" line="15"/>
        <source>Transfers View</source>
        <translation>传输视图</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="141"/>
        <location filename="../../capture/view_models.cpp" line="16"/>
        <source>Data View</source>
        <translation>数据视图</translation>
    </message>
    <message>
        <location filename="../../capture/view_models.cpp" line="17"/>
        <source>Parse View</source>
        <translation>解析视图</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="137"/>
        <source>Enumeration View</source>
        <translation>枚举视图</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="175"/>
        <source>no record matched the stream key: is the capture program built with the same key?</source>
        <translation>没有记录与数据流密钥匹配：捕获程序是否使用相同的密钥构建？</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="179"/>
        <source>the live queue is full (%1 MiB): the capture program is held back</source>
        <translation>实时队列已满（%1 MiB）：捕获程序被暂缓</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="218"/>
        <source>Save them before the views are cleared?</source>
        <translation>清除视图之前要保存它们吗？</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="260"/>
        <source>Save them before Quillon closes?</source>
        <translation>关闭 Quillon 之前要保存它们吗？</translation>
    </message>
    <message>
        <location filename="../../app/window_layout.cpp" line="56"/>
        <source>View</source>
        <translation>视图</translation>
    </message>
    <message>
        <location filename="../../app/window_layout.cpp" line="69"/>
        <source>Compact Rows</source>
        <translation>紧凑行</translation>
    </message>
    <message>
        <location filename="../../app/window_layout.cpp" line="77"/>
        <source>Reset Layout</source>
        <translation>重置布局</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="28"/>
        <source>low speed</source>
        <translation>低速</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="30"/>
        <source>full speed</source>
        <translation>全速</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="32"/>
        <source>high speed</source>
        <translation>高速</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="43"/>
        <source>live capture, %1</source>
        <translation>实时捕获，%1</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="50"/>
        <source>Opened %1 with %2 packets</source>
        <translation>已打开 %1，共 %2 个数据包</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="61"/>
        <source>Ready: Start Trace or Open a capture</source>
        <translation>就绪：开始捕获或打开一个捕获文件</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="73"/>
        <source>Capturing (%1) at %2 packets/s</source>
        <translation>正在捕获（%1），每秒 %2 个数据包</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="78"/>
        <source>Stopped: %1 packets captured</source>
        <translation>已停止：共捕获 %1 个数据包</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="84"/>
        <source>; %1 packets left out, their bytes no longer readable: %2</source>
        <translation>；%1 个数据包被略去，其字节已无法读取：%2</translation>
    </message>
    <message>
        <location filename="../../app/window_status.cpp" line="91"/>
        <source>%1 packages</source>
        <translation>%1 个数据包</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="119"/>
        <source>The capture itself is untouched.</source>
        <translation>捕获数据本身未受影响。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="125"/>
        <source>No capture can be read</source>
        <translation>无法读取任何捕获数据</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="126"/>
        <source>%1
Start Trace cannot work until this is mended and Quillon is started again; Open and Save still work.</source>
        <translation>%1
在修复此问题并重新启动 Quillon 之前无法开始捕获；打开和保存仍然可用。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="265"/>
        <source>Go to package or frame…</source>
        <translation>转到数据包或帧…</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="380"/>
        <source>No capture can be read: %1</source>
        <translation>无法读取任何捕获数据：%1</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="185"/>
        <source>Go to</source>
        <translation>转到</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="186"/>
        <source>Package number, or frame and the number Wireshark shows (frame 1234):</source>
        <translation>数据包编号，或 frame 加 Wireshark 显示的编号（frame 1234）：</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="195"/>
        <source>Go to: &quot;%1&quot; is neither a package number nor &quot;frame&quot; and a number.</source>
        <translation>转到：“%1”既不是数据包编号，也不是 “frame” 加编号。</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="326"/>
        <source>Frame %1 is not shown.</source>
        <translation>帧 %1 未显示。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="39"/>
        <source>Nothing is being recorded: %1.</source>
        <translation>当前没有记录任何数据：%1。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="75"/>
        <source>Nothing was saved to %1: there is no live capture file.
%2</source>
        <translation>没有任何内容保存到 %1：没有实时捕获文件。
%2</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="100"/>
        <location filename="../../app/save_command.cpp" line="106"/>
        <location filename="../../app/view_wiring.cpp" line="191"/>
        <source>Recording failed</source>
        <translation>记录失败</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="104"/>
        <source>Save cancelled. %1</source>
        <translation>保存已取消。%1</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="112"/>
        <source>The capture could not be saved to %1.
%2
%3</source>
        <translation>无法将捕获数据保存到 %1。
%2
%3</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="167"/>
        <source>%1: rows lost: %2</source>
        <translation>%1：丢失了行：%2</translation>
    </message>
    <message>
        <location filename="../../app/view_wiring.cpp" line="189"/>
        <source>recording failed: %1</source>
        <translation>记录失败：%1</translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="40"/>
        <source>%n packets are recorded in the live capture file.</source>
        <translation>
            <numerusform>实时捕获文件中记录了 %n 个数据包。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="43"/>
        <source>%n packets of this capture could not be recorded and are in no file (%1).</source>
        <translation>
            <numerusform>本次捕获有 %n 个数据包无法记录，不在任何文件中（%1）。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="91"/>
        <source>Saved %n packets, those recorded since the previous save, to %1.</source>
        <translation>
            <numerusform>已将 %n 个数据包（上次保存以来记录的数据包）保存到 %1。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="93"/>
        <source>Saved %n packets to %1.</source>
        <translation>
            <numerusform>已将 %n 个数据包保存到 %1。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="96"/>
        <source>%n packets of this capture could not be recorded and are not in it (%1).</source>
        <translation>
            <numerusform>本次捕获有 %n 个数据包无法记录，不在其中（%1）。</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../../app/save_command.cpp" line="109"/>
        <source>Its %n packets are still recorded; Save can be tried again.</source>
        <translation>
            <numerusform>其 %n 个数据包仍在记录中；可以再次尝试保存。</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../../app/table_transfer.cpp" line="67"/>
        <source>The transfer of package %1 is not shown.</source>
        <translation>包 %1 所在的传输未显示。</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../../app/main.cpp" line="239"/>
        <source>Quillon cannot start</source>
        <translation>Quillon 无法启动</translation>
    </message>
</context>
</TS>
