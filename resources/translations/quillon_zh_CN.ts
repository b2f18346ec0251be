<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="zh_CN">
<context>
    <name>DataDialog</name>
    <message>
        <location filename="../../views/datadialog.cpp" line="33" />
        <source>Dialog</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>Dialog</name>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="56" />
        <source>Dialog</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/ui_dialog.cpp" line="57" />
        <source>Select Speed:</source>
        <translation type="unfinished" />
    </message>
</context>
<context>
    <name>FileMove</name>
    <message>
        <location filename="../../app/file_move.cpp" line="53" />
        <location filename="../../app/file_move.cpp" line="85" />
        <source>%1 cannot be read: %2</source>
        <translation>无法读取 %1：%2</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="59" />
        <source>%1 is the capture file itself.</source>
        <translation>%1 就是捕获文件本身。</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="65" />
        <location filename="../../app/file_move.cpp" line="93" />
        <location filename="../../app/file_move.cpp" line="106" />
        <source>%1 cannot be written: %2</source>
        <translation>无法写入 %1：%2</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="73" />
        <source>Moving the file…</source>
        <translation>正在移动文件...</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="74" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="75" />
        <source>Moving the file</source>
        <translation>文件移动</translation>
    </message>
    <message>
        <location filename="../../app/file_move.cpp" line="113" />
        <source>%1 cannot be removed after copying.</source>
        <translation>复制后无法删除 %1。</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <location filename="../../app/activity_dock.cpp" line="41" />
        <source>Activity</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/devices_dock.cpp" line="35" />
        <source>Devices</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="108" />
        <source>The capture itself is untouched: nothing was lost.</source>
        <translation>捕获数据本身未受影响：没有任何数据丢失。</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="116" />
        <location filename="../../app/export_command.cpp" line="139" />
        <source>Export failed</source>
        <translation>导出失败</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="119" />
        <source>Exporting to %1…</source>
        <translation>正在导出到 %1...</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="119" />
        <location filename="../../app/find_command.cpp" line="81" />
        <location filename="../../app/open_command.cpp" line="157" />
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="121" />
        <source>Exporting a capture</source>
        <translation>导出捕获数据</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="135" />
        <source>Export cancelled; no file was written.</source>
        <translation>导出已取消；未写入任何文件。</translation>
    </message>
    <message>
        <location filename="../../app/export_command.cpp" line="143" />
        <source>Exported %1 packets to %2.</source>
        <translation>已将 %1 个数据包导出到 %2。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="59" />
        <source>Find</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="63" />
        <source>Find:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="66" />
        <source>text, a PID (SETUP, NAK…), addr: 4.1 or hex: 55 53 42 43</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="70" />
        <source>Previous</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="72" />
        <source>Next</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="117" />
        <source>Cancelled.</source>
        <translation>已取消。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="143" />
        <source>Type what to find.</source>
        <translation>请输入要查找的内容。</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="152" />
        <source>Searching…</source>
        <translation>正在查找...</translation>
    </message>
    <message>
        <location filename="../../app/find_command.cpp" line="172" />
        <location filename="../../app/find_command.cpp" line="214" />
        <source>No more matches.</source>
        <translation>没有更多匹配项。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="215" />
        <source>About</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="223" />
        <source>Edit</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="302" />
        <source>Start Trace failed</source>
        <translation>开始捕获失败</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="303" />
        <source>The capture program usb_sniffer could not be started (%1).
Install it, or put the folder that holds it on PATH, and start the trace again.</source>
        <translation>无法启动捕获程序 usb_sniffer（%1）。
请安装它，或将其所在目录加入 PATH，然后重新开始捕获。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="312" />
        <source>The capture program usb_sniffer ended by itself; the packets it sent are shown.</source>
        <translation>捕获程序 usb_sniffer 已自行退出；已显示它发送的数据包。</translation>
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="350" />
        <source>About %1</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/mainwindow.cpp" line="351" />
        <source>%1 %2
A USB 2.0 protocol analyser for Linux.
%3</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="81" />
        <source>The %1 file holds no USB 2.0 packets (link type 288), only packets of other links.</source>
        <translation>该 %1 文件不含 USB 2.0 数据包（链路类型 288），只有其他链路的数据包。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="84" />
        <source>It is not a capture file.</source>
        <translation>这不是捕获文件。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="118" />
        <source>Open Recent</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="157" />
        <source>Opening %1…</source>
        <translation>正在打开 %1...</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="159" />
        <source>Opening a capture</source>
        <translation>打开捕获数据</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="180" />
        <source>Open of %1 cancelled; the views show what they showed before.</source>
        <translation>已取消打开 %1；视图保持打开前的内容。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="187" />
        <source>Open failed</source>
        <translation>打开失败</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="187" />
        <source>%1 cannot be opened.
%2</source>
        <translation>无法打开 %1。
%2</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="211" />
        <source>%1 is damaged: the %2 packets before the damage are shown. %3</source>
        <translation>%1 已损坏：已显示损坏处之前的 %2 个数据包。%3</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="217" />
        <source>%1: memory ran out; the first %2 of %3 packets are shown.</source>
        <translation>%1：内存不足；已显示 %3 个数据包中的前 %2 个。</translation>
    </message>
    <message>
        <location filename="../../app/open_command.cpp" line="219" />
        <source>Opened %1: %2 packets.</source>
        <translation>已打开 %1：%2 个数据包。</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="120" />
        <source>The selected rows carry no payload.</source>
        <translation>所选行不含数据负载。</translation>
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="131" />
        <source>Copy</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="132" />
        <source>Copy payload as hex</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="139" />
        <source>Go to package</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="139" />
        <source>Package number:</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/row_commands.cpp" line="212" />
        <source>Package %1 is not shown.</source>
        <translation>数据包 %1 未显示。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="47" />
        <source>Saved to %1.</source>
        <translation>已保存到 %1。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="49" />
        <source>Save cancelled; the capture is still recorded, nothing was lost.</source>
        <translation>保存已取消；捕获数据仍在记录中，没有任何数据丢失。</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="51" />
        <source>Save failed</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <location filename="../../app/save_command.cpp" line="52" />
        <source>The capture could not be saved to %1.
%2
It is still recorded: nothing was lost, and Save can be tried again.</source>
        <translation>无法将捕获数据保存到 %1。
%2
数据仍在记录中：没有任何数据丢失，可以再次尝试保存。</translation>
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="137" />
        <source>MainWindow</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="159" />
        <source>FIle</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="160" />
        <source>Tools</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="161" />
        <source>Help</source>
        <translation type="unfinished" />
    </message>
    <message>
        <location filename="../../app/ui_mainwindow.cpp" line="162" />
        <source>toolBar</source>
        <translation type="unfinished" />
    </message>
</context>
</TS>